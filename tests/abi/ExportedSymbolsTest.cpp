// The host finds the plug-in by two plain C names; every other symbol the library exports could
// collide with the host's own or another plug-in's, so the dynamic symbol table must hold exactly
// those two definitions. The plug-in must also load on the systems the host runs on: it may need
// no library but the C and C++ runtimes, and no symbol version newer than the floor below.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if __has_include(<elf.h>)
#include <elf.h>
// The ELF reader and the tests that use it compile only where the system has this header.
// Elsewhere a single test that skips takes their place.
#define YORL_HAVE_ELF_H 1
#endif

namespace {

const char kPlugInPath[] = YORL_PLUGIN_PATH;
const std::set<std::string> kEntryPoints = {"sbPlugInName2", "sbPlugInFactory2"};

// Gives nullopt only when the file cannot be opened. An empty file gives an empty vector, which
// isElf then turns down by its size.
std::optional<std::vector<unsigned char>> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}

#ifdef YORL_HAVE_ELF_H

// The size is tested first, so memcmp does not read past the end of an image shorter than the
// magic number.
bool isElf(const std::vector<unsigned char>& image) {
    static const unsigned char kMagic[] = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3};
    return image.size() >= sizeof kMagic && std::memcmp(image.data(), kMagic, sizeof kMagic) == 0;
}

// With position 0, rfind can match only at the start, so this is a prefix test: "_Z3foov" passes,
// "my_Z" does not.
bool isDecorated(const std::string& name) {
    return name.rfind("_Z", 0) == 0;
}

// The defaults describe an undefined local symbol, so exported() is false until the reader has
// filled the fields in.
struct DynamicSymbol {
    std::string name;
    unsigned sectionIndex = SHN_UNDEF;
    unsigned binding = STB_LOCAL;
    unsigned type = STT_NOTYPE;
    unsigned visibility = STV_DEFAULT;

    bool defined() const { return sectionIndex != SHN_UNDEF; }
    // What another object loaded into the host could bind to.
    bool exported() const {
        // Weak and unique definitions count as well as global ones, since the dynamic loader can
        // bind another object's reference to each of these.
        bool global = binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE;
        // Protected visibility only keeps the library's own references inside it; others can still
        // bind to the symbol. Hidden and internal symbols are out of reach.
        bool visible = visibility == STV_DEFAULT || visibility == STV_PROTECTED;
        return defined() && global && visible;
    }
};

// A symbol version the library needs from another one: GLIBC_2.14 from libc.so.6.
struct VersionNeed {
    std::string library;
    std::string version;
};

// What one pass over the image yields. An empty error means the read succeeded, so error has to be
// checked before the lists are believed: a list may also be empty because the read stopped.
struct SymbolTable {
    std::vector<DynamicSymbol> symbols;
    // Names of version definitions: a named version node in a linker script adds an absolute
    // symbol of that name, which carries no code or data.
    std::set<std::string> versionNames;
    std::vector<std::string> neededLibraries;  // DT_NEEDED
    std::vector<VersionNeed> versionNeeds;
    std::string error;
};

// Starts from a fresh table, so whatever was collected before the failure is dropped and only the
// reason is returned.
SymbolTable failed(const char* why) {
    SymbolTable table;
    table.error = why;
    return table;
}

// Gives the 64-bit structures and macros the same names that Elf32 gives the 32-bit ones, so that
// one template reads both classes. A name added here for the reader is needed there too.
struct Elf64 {
    using Ehdr = Elf64_Ehdr;
    using Shdr = Elf64_Shdr;
    using Sym = Elf64_Sym;
    using Verdef = Elf64_Verdef;
    using Verdaux = Elf64_Verdaux;
    using Verneed = Elf64_Verneed;
    using Vernaux = Elf64_Vernaux;
    using Dyn = Elf64_Dyn;
    static unsigned binding(unsigned char info) { return ELF64_ST_BIND(info); }
    static unsigned type(unsigned char info) { return ELF64_ST_TYPE(info); }
    static unsigned visibility(unsigned char other) { return ELF64_ST_VISIBILITY(other); }
};

struct Elf32 {
    using Ehdr = Elf32_Ehdr;
    using Shdr = Elf32_Shdr;
    using Sym = Elf32_Sym;
    using Verdef = Elf32_Verdef;
    using Verdaux = Elf32_Verdaux;
    using Verneed = Elf32_Verneed;
    using Vernaux = Elf32_Vernaux;
    using Dyn = Elf32_Dyn;
    static unsigned binding(unsigned char info) { return ELF32_ST_BIND(info); }
    static unsigned type(unsigned char info) { return ELF32_ST_TYPE(info); }
    static unsigned visibility(unsigned char other) { return ELF32_ST_VISIBILITY(other); }
};

// Copies a structure out of the image, so that nothing depends on the image's alignment.
template <class T>
bool copyAt(const std::vector<unsigned char>& image, std::uint64_t offset, T& out) {
    // Subtracts rather than adds, so a huge offset from the file cannot wrap round. In a 100-byte
    // image, offset 90 leaves 10 bytes, and a 16-byte structure is refused.
    if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

// Reads the string that starts index bytes into a string table. The table must lie inside the
// image, the index inside the table, and the terminating null before the table's end; otherwise
// the result is false and out is left as it was.
bool stringAt(const std::vector<unsigned char>& image, std::uint64_t tableOffset,
              std::uint64_t tableSize, std::uint64_t index, std::string& out) {
    if (tableOffset > image.size() || tableSize > image.size() - tableOffset) return false;
    if (index >= tableSize) return false;
    const char* begin = reinterpret_cast<const char*>(image.data() + tableOffset + index);
    const void* end = std::memchr(begin, '\0', tableSize - index);
    if (end == nullptr) return false;
    out.assign(begin, static_cast<const char*>(end));
    return true;
}

// Walks the section headers and collects from four section types: dynamic symbols, dynamic
// entries, version needs and version definitions. The first structure or string that does not fit
// the image ends the read with an error. The overload below picks E and checks the byte order
// first, because fields are used here just as they are copied.
template <class E>
SymbolTable readDynamicSymbols(const std::vector<unsigned char>& image) {
    SymbolTable table;
    typename E::Ehdr header{};
    if (!copyAt(image, 0, header)) return failed("truncated ELF header");
    // The loop below steps by sizeof(Shdr), so a file with another entry size would be read at the
    // wrong offsets.
    if (header.e_shentsize != sizeof(typename E::Shdr)) return failed("odd section header size");

    std::vector<typename E::Shdr> sections(header.e_shnum);
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        if (!copyAt(image, header.e_shoff + std::uint64_t{i} * sizeof(typename E::Shdr),
                    sections[i]))
            return failed("truncated section header table");
    }

    bool foundDynsym = false;
    for (const auto& section : sections) {
        if (section.sh_type != SHT_DYNSYM && section.sh_type != SHT_GNU_verdef &&
            section.sh_type != SHT_GNU_verneed && section.sh_type != SHT_DYNAMIC)
            continue;
        // For each of the four types kept, sh_link is the index of the section holding its
        // strings. It comes from the file, so it is checked before it indexes the vector.
        if (section.sh_link >= sections.size()) return failed("bad string table link");
        const auto& strings = sections[section.sh_link];

        if (section.sh_type == SHT_DYNAMIC) {
            // Stops before a partial last entry: with 16-byte entries and a 40-byte section,
            // offsets 0 and 16 are read, and 32 is not because 32 + 16 exceeds 40.
            for (std::uint64_t at = 0; at + sizeof(typename E::Dyn) <= section.sh_size;
                 at += sizeof(typename E::Dyn)) {
                typename E::Dyn entry{};
                if (!copyAt(image, section.sh_offset + at, entry))
                    return failed("truncated dynamic section");
                // A null tag ends the array, even when the section has room for more entries.
                if (entry.d_tag == DT_NULL) break;
                if (entry.d_tag != DT_NEEDED) continue;
                std::string name;
                if (!stringAt(image, strings.sh_offset, strings.sh_size, entry.d_un.d_val, name))
                    return failed("bad needed library name");
                table.neededLibraries.push_back(name);
            }
            continue;
        }

        if (section.sh_type == SHT_GNU_verneed) {
            // Version needs form a chain, not an array: one record per library, each with its own
            // chain of versions. The offsets vn_aux, vn_next and vna_next count from the record
            // that holds them. A chain ends at a zero offset or at the stated count, whichever
            // comes first, so a zero offset cannot make the loop read one record again.
            std::uint64_t at = section.sh_offset;
            for (unsigned n = 0; n < section.sh_info; ++n) {
                typename E::Verneed need{};
                std::string library;
                if (!copyAt(image, at, need) ||
                    !stringAt(image, strings.sh_offset, strings.sh_size, need.vn_file, library))
                    return failed("bad version need");
                std::uint64_t auxAt = at + need.vn_aux;
                for (unsigned k = 0; k < need.vn_cnt; ++k) {
                    typename E::Vernaux aux{};
                    std::string version;
                    if (!copyAt(image, auxAt, aux) ||
                        !stringAt(image, strings.sh_offset, strings.sh_size, aux.vna_name, version))
                        return failed("bad version need entry");
                    table.versionNeeds.push_back({library, version});
                    if (aux.vna_next == 0) break;
                    auxAt += aux.vna_next;
                }
                if (need.vn_next == 0) break;
                at += need.vn_next;
            }
            continue;
        }

        if (section.sh_type == SHT_GNU_verdef) {
            std::uint64_t at = section.sh_offset;
            for (unsigned n = 0; n < section.sh_info; ++n) {
                typename E::Verdef def{};
                typename E::Verdaux aux{};
                std::string name;
                // Only the first auxiliary entry is read, because it holds the version's own name;
                // later ones name the versions it inherits from.
                if (!copyAt(image, at, def) || !copyAt(image, at + def.vd_aux, aux) ||
                    !stringAt(image, strings.sh_offset, strings.sh_size, aux.vda_name, name))
                    return failed("bad version definition");
                table.versionNames.insert(name);
                if (def.vd_next == 0) break;
                at += def.vd_next;
            }
            continue;
        }

        // The other three types have moved on with continue, so only the dynamic symbol table gets
        // here.
        foundDynsym = true;
        if (section.sh_entsize != sizeof(typename E::Sym)) return failed("odd symbol size");
        std::uint64_t count = section.sh_size / sizeof(typename E::Sym);
        // Entry 0 is the reserved null symbol.
        for (std::uint64_t i = 1; i < count; ++i) {
            typename E::Sym sym{};
            if (!copyAt(image, section.sh_offset + i * sizeof sym, sym))
                return failed("truncated symbol table");
            DynamicSymbol symbol;
            if (!stringAt(image, strings.sh_offset, strings.sh_size, sym.st_name, symbol.name))
                return failed("bad symbol name");
            // Either a section's number or a reserved value such as SHN_UNDEF or SHN_ABS, which
            // the tests compare against.
            symbol.sectionIndex = sym.st_shndx;
            symbol.binding = E::binding(sym.st_info);
            symbol.type = E::type(sym.st_info);
            symbol.visibility = E::visibility(sym.st_other);
            table.symbols.push_back(symbol);
        }
    }
    if (!foundDynsym) table.error = "no dynamic symbol table";
    return table;
}

// The identification bytes lie at the same place in both classes, so they can be checked before
// the class, and with it the structure layout, is chosen.
SymbolTable readDynamicSymbols(const std::vector<unsigned char>& image) {
    if (image.size() < EI_NIDENT) return failed("truncated ELF identification");
    // The value 1 has its low byte first in memory only on a little-endian machine.
    const bool littleEndianHost = [] {
        const std::uint16_t probe = 1;
        unsigned char first = 0;
        std::memcpy(&first, &probe, 1);
        return first == 1;
    }();
    const unsigned char nativeData = littleEndianHost ? ELFDATA2LSB : ELFDATA2MSB;
    if (image[EI_DATA] != nativeData) return failed("byte order differs from this machine's");
    if (image[EI_CLASS] == ELFCLASS64) return readDynamicSymbols<Elf64>(image);
    if (image[EI_CLASS] == ELFCLASS32) return readDynamicSymbols<Elf32>(image);
    return failed("unknown ELF class");
}

#endif  // YORL_HAVE_ELF_H

#ifdef YORL_HAVE_ELF_H

// Reads the plug-in afresh before each test. A file that is not ELF skips the test, while an
// unreadable or malformed one fails it, so the test bodies can rely on a complete table.
class ExportedSurface : public ::testing::Test {
protected:
    void SetUp() override {
        std::optional<std::vector<unsigned char>> image = readFile(kPlugInPath);
        ASSERT_TRUE(image.has_value()) << "cannot read " << kPlugInPath;
        if (!isElf(*image)) GTEST_SKIP() << kPlugInPath << " is not an ELF file";
        table = readDynamicSymbols(*image);
        ASSERT_EQ(table.error, "") << "reading " << kPlugInPath;
    }

    SymbolTable table;
};

TEST_F(ExportedSurface, ExportsNoDefinitionButTheTwoEntryPoints) {
    // Limits the names listed, not the count: 25 leaks are reported as 25, with 20 names and an
    // ellipsis.
    constexpr std::size_t kNamesShown = 20;
    std::vector<std::string> leaked;
    for (const DynamicSymbol& symbol : table.symbols) {
        if (!symbol.exported() || kEntryPoints.count(symbol.name) != 0) continue;
        // Both conditions are needed: an absolute symbol that names no version still counts as a
        // leak, and so does a version's name on real code or data.
        if (symbol.sectionIndex == SHN_ABS && table.versionNames.count(symbol.name) != 0) continue;
        leaked.push_back(symbol.name + (isDecorated(symbol.name) ? "  (decorated C++ name)" : ""));
    }
    std::string shown;
    for (std::size_t i = 0; i < leaked.size() && i < kNamesShown; ++i) shown += "\n  " + leaked[i];
    if (leaked.size() > kNamesShown) shown += "\n  ...";
    EXPECT_TRUE(leaked.empty()) << leaked.size() << " further exported definitions:" << shown;
}

TEST_F(ExportedSurface, ExportsBothEntryPointsAsPlainFunctions) {
    for (const std::string& name : kEntryPoints) {
        SCOPED_TRACE(name);
        const DynamicSymbol* found = nullptr;
        for (const DynamicSymbol& symbol : table.symbols)
            if (symbol.name == name && symbol.defined()) found = &symbol;
        // Records the failure and goes on, so that the other entry point is still checked.
        if (found == nullptr) {
            ADD_FAILURE() << "not defined under its plain name";
            continue;
        }
        EXPECT_TRUE(found->exported());
        // Stricter than exported(), which would also accept a weak or unique definition.
        EXPECT_EQ(found->binding, unsigned{STB_GLOBAL});
        EXPECT_EQ(found->type, unsigned{STT_FUNC});
    }
    // An entry point compiled without C linkage shows up only under its decorated name.
    for (const DynamicSymbol& symbol : table.symbols) {
        // The decorated form contains the plain name, as "_Z13sbPlugInName2" followed by its
        // parameter types does, so a substring search finds it.
        if (!symbol.exported() || !isDecorated(symbol.name)) continue;
        for (const std::string& name : kEntryPoints)
            if (symbol.name.find(name) != std::string::npos)
                ADD_FAILURE() << symbol.name << " is a decorated form of " << name;
    }
}

// The runtime the plug-in may ask of the system. libstdc++ stays a shared library: linked in
// statically it would raise the glibc need to the build machine's own (2.36 on Debian 12), and
// libgcc_s stays shared so that exceptions unwind across it. The floors are those of the oldest
// systems the host runs on: libstdc++ with the C++11 string ABI (GCC 5, GLIBCXX_3.4.21,
// CXXABI_1.3.9) and the glibc every 64-bit ARM system has (2.17); 32-bit ARM asks for 2.4 alone.
const std::set<std::string> kRuntimeLibraries = {"libc.so.6", "libm.so.6", "libgcc_s.so.1",
                                                 "libstdc++.so.6"};

struct VersionFloor {
    const char* family;  // the part before the last underscore: GLIBC, GLIBCXX, CXXABI, GCC
    const char* highest;
};

const VersionFloor kVersionFloors[] = {
#if defined(__arm__)
    {"GLIBC", "2.4"},
#else
    {"GLIBC", "2.17"},
#endif
    {"GLIBCXX", "3.4.21"},
    {"CXXABI", "1.3.9"},
    {"GCC", "3.5"},
};

bool isRuntimeLibrary(const std::string& name) {
    // The dynamic loader's name differs per architecture: ld-linux-x86-64.so.2,
    // ld-linux-armhf.so.3.
    return kRuntimeLibraries.count(name) != 0 || name.rfind("ld-linux", 0) == 0;
}

// "2.14" as {2, 14}; empty for anything that is not dotted decimal.
std::vector<unsigned> versionNumbers(const std::string& text) {
    // An empty part, as in "2..5", or a part with a letter makes the whole result empty, and so
    // does empty text.
    std::vector<unsigned> numbers;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, '.')) {
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return {};
        numbers.push_back(static_cast<unsigned>(std::stoul(part)));
    }
    return numbers;
}

// Empty when the version need is at or below its floor; otherwise why not.
std::string exceedsFloor(const std::string& version) {
    // Splits at the last underscore, so a family may contain one itself: "CXXABI_ARM_1.3.3" gives
    // the family "CXXABI_ARM", which has no floor and is therefore refused.
    const std::size_t underscore = version.rfind('_');
    if (underscore == std::string::npos) return "not a versioned runtime need";
    const std::string family = version.substr(0, underscore);
    const std::vector<unsigned> wanted = versionNumbers(version.substr(underscore + 1));
    if (wanted.empty()) return "not a numbered version";
    for (const VersionFloor& floor : kVersionFloors) {
        if (family != floor.family) continue;
        // Vectors compare number by number, and a prefix is the lower: {3, 4} is below {3, 4, 21},
        // and {2, 4} is below {2, 17}, where a comparison as text would put "2.4" above "2.17".
        if (versionNumbers(floor.highest) < wanted)
            return std::string("above the floor ") + floor.family + "_" + floor.highest;
        return "";
    }
    return "a runtime family without a floor";
}

// Checks the comparison on fixed names without reading the plug-in, so a mistake in the rule shows
// up apart from a fault in the library.
TEST(RuntimeFloor, ComparesVersionsNumerically) {
    const struct {
        const char* version;
        bool accepted;
    } cases[] = {
        {"GLIBC_2.2.5", true},
        {"GLIBC_2.4", true},
        {"GLIBCXX_3.4", true},
        {"GLIBCXX_3.4.9", true},
        {"GLIBCXX_3.4.21", true},
        {"GLIBCXX_3.4.22", false},
        {"GLIBCXX_3.4.30", false},
        {"CXXABI_1.3.9", true},
        {"CXXABI_1.3.13", false},
        {"GLIBC_2.34", false},
        {"GLIBC_PRIVATE", false},
        {"GCC_3.0", true},
        {"GCC_12.0.0", false},
        {"LIBFOO_1.0", false},
        {"GLIBC", false},
#if defined(__arm__)
        {"GLIBC_2.17", false},
#else
        {"GLIBC_2.17", true},
        {"GLIBC_2.18", false},
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(exceedsFloor(c.version).empty(), c.accepted) << c.version;
}

TEST_F(ExportedSurface, NeedsNoLibraryButTheCAndCppRuntimes) {
    // With an empty list the loop below would check nothing.
    ASSERT_FALSE(table.neededLibraries.empty()) << "no DT_NEEDED entries: is this the plug-in?";
    bool needsLibc = false;
    for (const std::string& name : table.neededLibraries) {
        EXPECT_TRUE(isRuntimeLibrary(name)) << kPlugInPath << " needs " << name;
        needsLibc = needsLibc || name == "libc.so.6";
    }
    EXPECT_TRUE(needsLibc);
}

TEST_F(ExportedSurface, NeedsNoSymbolVersionAboveTheFloor) {
#ifdef YORL_SANITIZED_BUILD
    GTEST_SKIP() << "a sanitizer's build needs its runtime's symbol versions; the floor holds for "
                    "the builds that ship";
#endif
    ASSERT_FALSE(table.versionNeeds.empty()) << "no version needs: the reader missed them";
    for (const VersionNeed& need : table.versionNeeds) {
        // The library is checked here too, because a version need carries its own library name,
        // separate from the DT_NEEDED entries.
        EXPECT_TRUE(isRuntimeLibrary(need.library)) << need.version << " from " << need.library;
        const std::string why = exceedsFloor(need.version);
        EXPECT_EQ(why, "") << need.version << " from " << need.library;
    }
}

#else

// Still requires the plug-in to be readable, then reports a skip rather than a pass, since no
// symbol was looked at.
TEST(ExportedSurface, ExportsOnlyTheTwoEntryPoints) {
    std::optional<std::vector<unsigned char>> image = readFile(kPlugInPath);
    ASSERT_TRUE(image.has_value()) << "cannot read " << kPlugInPath;
    GTEST_SKIP() << "no <elf.h> on this system to read the symbol table with";
}

#endif  // YORL_HAVE_ELF_H

}  // namespace
