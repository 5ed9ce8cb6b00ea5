# The two entry points of the project: `make test` and `make demo`.
PRESET ?= default
BUILD_DIR := build/$(PRESET)
# A cross preset also needs the target's compiler, libraries and qemu-user.
TARGET_ARCH_linux-arm64 := arm64
TARGET_ARCH_linux-armhf := armhf
# The Windows builds need MinGW-w64 and LLVM's tools; their tests also Wine.
TARGET_ARCH_windows-x64 := windows-x64
TARGET_ARCH_windows-x86 := windows-x86

PREFIX ?= /usr/local
# Tests run side by side, one per core; the few that cannot share the machine are marked to run
# alone (RUN_SERIAL) and ctest keeps them apart.
JOBS ?= $(shell nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)

.PHONY: all deps build test check install package demo bench fuzz soak format tidy clean

all: build

deps:
	@./scripts/install-deps.sh $(TARGET_ARCH_$(PRESET)) $(DEPS_FOR_TESTS)

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

test: DEPS_FOR_TESTS = $(if $(filter windows-%,$(PRESET)),wine)
test: build
	@$(MAKE) --no-print-directory check

# The tests alone, on a build already made: every test but the real-time scenarios of minutes
# (label slow: the INDI driver's soak, KStars driving the roof, conformance runs against faults
# that the simulated-line tests cover in virtual time), which `make soak` runs.
check:
	ctest --preset $(PRESET) -j$(JOBS) -LE '^slow$$'

# yorlctl and yorl-sim in PREFIX/bin, the plug-in in PREFIX/lib/yorl, its hardware list in
# PREFIX/share/yorl, the documents in PREFIX/share/doc/yorl, and the INDI driver, the Alpaca
# server and the manual pages where they are built: docs/install.md lists every file.
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# A .deb and a tarball that unpacks into the astronomy application's folder, in
# $(BUILD_DIR)/packages; for Windows two zips and the installer, which the build makes.
package: build
	cd $(BUILD_DIR) && cpack --config CPackConfig.cmake && cpack --config CPackHostFolderConfig.cmake

demo: build
	@if [ -x $(BUILD_DIR)/bin/yorlctl ] && [ -x $(BUILD_DIR)/bin/yorl-sim ]; then \
		$(BUILD_DIR)/bin/yorlctl --sim --sim-travel 6 demo; \
	else \
		echo "The roof simulator and yorlctl are not built yet: there is nothing to demonstrate."; \
	fi

# The status poll's cost, measured on the plug-in as it ships and as the host calls it:
# allocations and instructions per poll, held to a budget; and the stop's latency on the shipped
# plug-in against slow controllers, held to 10 ms. Only the programs run are built; the poll's
# budget is checked last, so that a poll over budget still leaves every figure taken.
BENCH_TARGETS := YORL yorl_bench_status yorl_poll_cost yorl_shipped_poll_cost yorl_stop_latency
# yorl-alpaca under 200 slow and 200 busy clients: its kept-alive answer time and the stop's
# latency, held to 2 ms at the median and 25 ms at worst.
BENCH_TARGETS += yorl-alpaca yorl-sim yorl_alpaca_load

bench: deps
	cmake --preset bench
	cmake --build --preset bench --target $(BENCH_TARGETS)
	build/bench/bin/yorl_bench_status
	build/bench/bin/yorl_stop_latency build/bench/bin/libYORL.so
	build/bench/bin/yorl_alpaca_load build/bench/bin
	bench/poll-cost.sh build/bench/bin

# Coverage-guided fuzzing of the driver, its text operations and the settings store, each target
# for FUZZ_SECONDS; any report (a crash, a sanitizer finding, a broken property, a leak, a hang)
# fails the run and leaves the input that caused it in build/fuzz/artifacts. New inputs found go
# to build/fuzz/corpus; the committed seeds in fuzz/corpus are only read.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := driver text settings

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	mkdir -p build/fuzz/artifacts
	@for target in $(FUZZ_TARGETS); do \
		mkdir -p build/fuzz/corpus/$$target || exit 1; \
		echo "fuzzing $$target for $(FUZZ_SECONDS) s"; \
		build/fuzz/bin/yorl_fuzz_$$target -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
			-print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/$$target- \
			build/fuzz/corpus/$$target fuzz/corpus/$$target || exit 1; \
	done

# The real-time soaks: the tests labelled slow and, beside them, SOAK_CYCLES open/close cycles of
# yorlctl against one yorl-sim, with the simulator's memory and descriptors before and after and
# yorlctl's largest resident size.
SOAK_CYCLES ?= 200

soak: build
	scripts/soak.sh $(BUILD_DIR) $(SOAK_CYCLES) $(JOBS)

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

# Each source is checked with the flags it is built with: the benchmarks from their own build, the
# Microsoft-ABI test host with the target and options its custom command compiles it for, the
# Windows sources of the tools (*Win32.cpp) from the windows-x64 build, where MinGW-w64 is.
MINGW_CXX_INCLUDE := /usr/lib/gcc/x86_64-w64-mingw32/$(shell x86_64-w64-mingw32-g++-posix -dumpversion 2>/dev/null)/include/c++
WINDOWS_TIDY_FLAGS := --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++ \
	--extra-arg=-isystem$(MINGW_CXX_INCLUDE) --extra-arg=-isystem$(MINGW_CXX_INCLUDE)/x86_64-w64-mingw32 \
	--extra-arg=-isystem/usr/x86_64-w64-mingw32/include

tidy: build
	cmake --preset bench >/dev/null
	git ls-files '*.cpp' | grep -v -e '^fuzz/' -e '^bench/' -e '^tests/windows/' -e 'Win32[A-Za-z]*\.cpp$$' \
	  | xargs -P $(JOBS) -n 8 clang-tidy -p $(BUILD_DIR) --quiet
	git ls-files 'bench/*.cpp' | xargs clang-tidy -p build/bench --quiet
	clang-tidy --quiet tests/windows/MicrosoftAbiHost.cpp tests/windows/MsvcHostRuntime.cpp \
	  tests/windows/MsvcHostServices.cpp -- --target=x86_64-pc-windows-msvc \
	  -std=c++17 -ffreestanding -fno-exceptions -fno-rtti -Ihost
	@if [ -f build/windows-x64/compile_commands.json ]; then \
	  git ls-files '*Win32*.cpp' | xargs -P $(JOBS) -n 4 clang-tidy -p build/windows-x64 --quiet \
	    $(WINDOWS_TIDY_FLAGS); \
	else \
	  echo "the Windows sources are checked once build/windows-x64 is configured (make build PRESET=windows-x64)"; \
	fi

clean:
	rm -rf build
