/*
 * Reads the dynamic linking data of an ELF file from a copy in memory: needed libraries, version
 * needs, version definitions and dynamic symbols. A caller loads the bytes with readFile, tests
 * them with isElf and passes them to readDynamicSymbols, which does not test the magic again. That
 * function picks the 32-bit or 64-bit layout and walks the section headers. Each offset taken from
 * the image is checked against its size before use, and a bad one ends the reading with an error
 * text in the table.
 */
#include "ElfSymbolTable.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

// Gives no value when the file cannot be opened; an empty file gives an empty vector, which isElf
// then turns down.
std::optional<std::vector<unsigned char>> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}

#ifdef YORL_HAVE_ELF_H

bool isElf(const std::vector<unsigned char>& image) {
    static const unsigned char kMagic[] = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3};
    return image.size() >= sizeof kMagic && std::memcmp(image.data(), kMagic, sizeof kMagic) == 0;
}

namespace {

// Starts from a fresh table, so a failed reading hands back the reason and none of the entries
// gathered so far.
SymbolTable failed(const char* why) {
    SymbolTable table;
    table.error = why;
    return table;
}

// The 64-bit types and macros under names shared with Elf32, so that one template reads both
// classes. A type the template needs has to be added to both structures.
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
    // Subtracting after the first test avoids the overflow that offset + sizeof(T) could have. In
    // an image of 100 bytes, offset 96 leaves 4, too few for an 8-byte structure.
    if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

bool stringAt(const std::vector<unsigned char>& image, std::uint64_t tableOffset,
              std::uint64_t tableSize, std::uint64_t index, std::string& out) {
    // The table has to lie inside the image and the index inside the table. The search for the
    // terminator then stops at the table's end: with size 10 and index 7, only 3 bytes are
    // searched, and a string without its NUL there is refused.
    if (tableOffset > image.size() || tableSize > image.size() - tableOffset) return false;
    if (index >= tableSize) return false;
    const char* begin = reinterpret_cast<const char*>(image.data() + tableOffset + index);
    const void* end = std::memchr(begin, '\0', tableSize - index);
    if (end == nullptr) return false;
    out.assign(begin, static_cast<const char*>(end));
    return true;
}

template <class E>
SymbolTable readDynamicSymbols(const std::vector<unsigned char>& image) {
    SymbolTable table;
    typename E::Ehdr header{};
    if (!copyAt(image, 0, header)) return failed("truncated ELF header");
    // The loop below steps by the size of the structure, not by e_shentsize, so the two have to
    // agree.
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
        // In these four section types sh_link is the index of the string table that holds their
        // names. It comes from the file, so it is checked before it is used as an index.
        if (section.sh_link >= sections.size()) return failed("bad string table link");
        const auto& strings = sections[section.sh_link];

        if (section.sh_type == SHT_DYNAMIC) {
            // Only whole entries are read: with 16-byte entries and a section of 40 bytes, those
            // at 0 and 16 are read and the last 8 bytes are left.
            for (std::uint64_t at = 0; at + sizeof(typename E::Dyn) <= section.sh_size;
                 at += sizeof(typename E::Dyn)) {
                typename E::Dyn entry{};
                if (!copyAt(image, section.sh_offset + at, entry))
                    return failed("truncated dynamic section");
                // DT_NULL ends the list, though the section may go on with unused entries.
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
            std::uint64_t at = section.sh_offset;
            // sh_info holds the number of records. Each vn_next counts from its own record and 0
            // marks the last, so the walk ends at whichever comes first.
            for (unsigned n = 0; n < section.sh_info; ++n) {
                typename E::Verneed need{};
                std::string library;
                if (!copyAt(image, at, need) ||
                    !stringAt(image, strings.sh_offset, strings.sh_size, need.vn_file, library))
                    return failed("bad version need");
                // vn_aux counts from the start of this need, not from the start of the section;
                // the entries after it are chained by vna_next in the same way. Each one names a
                // version wanted from the library.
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
                // Only the first auxiliary entry is read, as it names the version itself; further
                // ones name the versions it builds on.
                if (!copyAt(image, at, def) || !copyAt(image, at + def.vd_aux, aux) ||
                    !stringAt(image, strings.sh_offset, strings.sh_size, aux.vda_name, name))
                    return failed("bad version definition");
                table.versionNames.insert(name);
                if (def.vd_next == 0) break;
                at += def.vd_next;
            }
            continue;
        }

        foundDynsym = true;
        if (section.sh_entsize != sizeof(typename E::Sym)) return failed("odd symbol size");
        // The division drops a partial entry at the end. A size of 0 gives a count of 0, and the
        // loop from 1 does not run.
        std::uint64_t count = section.sh_size / sizeof(typename E::Sym);
        // Entry 0 is the reserved null symbol.
        for (std::uint64_t i = 1; i < count; ++i) {
            typename E::Sym sym{};
            if (!copyAt(image, section.sh_offset + i * sizeof sym, sym))
                return failed("truncated symbol table");
            DynamicSymbol symbol;
            if (!stringAt(image, strings.sh_offset, strings.sh_size, sym.st_name, symbol.name))
                return failed("bad symbol name");
            // Undefined symbols are kept too, with the section index SHN_UNDEF, so a caller can
            // tell imports from definitions.
            symbol.sectionIndex = sym.st_shndx;
            symbol.binding = E::binding(sym.st_info);
            symbol.type = E::type(sym.st_info);
            symbol.visibility = E::visibility(sym.st_other);
            table.symbols.push_back(symbol);
        }
    }
    // What the other sections gave stays in the table beside this error, unlike after failed().
    if (!foundDynsym) table.error = "no dynamic symbol table";
    return table;
}

}  // namespace

// Checks the identification bytes, then hands over to the reader for the file's class. The byte
// order has to be this machine's, because structures are copied out as they are and no field is
// swapped.
SymbolTable readDynamicSymbols(const std::vector<unsigned char>& image) {
    // EI_CLASS and EI_DATA both lie within the first EI_NIDENT bytes, so this test covers the
    // indexing below.
    if (image.size() < EI_NIDENT) return failed("truncated ELF identification");
    const bool littleEndianHost = [] {
        const std::uint16_t probe = 1;
        unsigned char first = 0;
        // The number 1 has its low byte first in memory on a little-endian machine, so first is 1
        // there and 0 on a big-endian one.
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
