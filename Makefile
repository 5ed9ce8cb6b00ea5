# The two entry points of the project: `make test` and `make demo`.
PRESET ?= default
BUILD_DIR := build/$(PRESET)
# A cross preset also needs the target's compiler, libraries and qemu-user.
TARGET_ARCH_linux-arm64 := arm64
TARGET_ARCH_linux-armhf := armhf

PREFIX ?= /usr/local

.PHONY: all deps build test install package demo bench fuzz format tidy clean

all: build

deps:
	@./scripts/install-deps.sh $(TARGET_ARCH_$(PRESET))

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

# yorlctl and yorl-sim in PREFIX/bin, the plug-in in PREFIX/lib/yorl, its hardware list in
# PREFIX/share/yorl, the documents in PREFIX/share/doc/yorl.
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# A .deb and a tarball that unpacks into the astronomy application's folder, in
# $(BUILD_DIR)/packages.
package: build
	cd $(BUILD_DIR) && cpack --config CPackConfig.cmake && cpack --config CPackHostFolderConfig.cmake

demo: build
	@if [ -x $(BUILD_DIR)/bin/yorlctl ] && [ -x $(BUILD_DIR)/bin/yorl-sim ]; then \
		$(BUILD_DIR)/bin/yorlctl --sim --sim-travel 6 demo; \
	else \
		echo "The roof simulator and yorlctl are not built yet: there is nothing to demonstrate."; \
	fi

# The status poll's cost: allocations and instructions per poll, held to a budget.
bench: deps
	cmake --preset bench
	cmake --build --preset bench
	build/bench/bin/yorl_bench_status
	bench/poll-cost.sh build/bench/bin

# A minute of coverage-guided fuzzing of everything the controller may say.
fuzz: deps
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
		-DYORL_BUILD_FUZZERS=ON -DYORL_BUILD_TESTS=OFF -DYORL_BUILD_TOOLS=OFF
	cmake --build build/fuzz --target yorl_fuzz_controller
	mkdir -p build/fuzz/corpus
	build/fuzz/bin/yorl_fuzz_controller -max_total_time=60 build/fuzz/corpus

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

tidy: build
	git ls-files '*.cpp' | grep -v '^fuzz/' | xargs clang-tidy -p $(BUILD_DIR) --quiet

clean:
	rm -rf build
