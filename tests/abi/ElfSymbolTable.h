// The plug-in's dynamic symbol table, read straight from its ELF file: the symbols it defines and
// needs, its version definitions, the libraries it needs and the symbol versions it asks of them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#if __has_include(<elf.h>)
#include <elf.h>
#define YORL_HAVE_ELF_H 1
#endif

// The file's bytes, or nothing when it cannot be read.
std::optional<std::vector<unsigned char>> readFile(const char* path);

#ifdef YORL_HAVE_ELF_H

bool isElf(const std::vector<unsigned char>& image);

struct DynamicSymbol {
    std::string name;
    unsigned sectionIndex = SHN_UNDEF;
    unsigned binding = STB_LOCAL;
    unsigned type = STT_NOTYPE;
    unsigned visibility = STV_DEFAULT;

    bool defined() const { return sectionIndex != SHN_UNDEF; }
    // What another object loaded into the host could bind to.
    bool exported() const {
        bool global = binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE;
        bool visible = visibility == STV_DEFAULT || visibility == STV_PROTECTED;
        return defined() && global && visible;
    }
};

// A symbol version the library needs from another one: GLIBC_2.14 from libc.so.6.
struct VersionNeed {
    std::string library;
    std::string version;
};

struct SymbolTable {
    std::vector<DynamicSymbol> symbols;
    // Names of version definitions: a named version node in a linker script adds an absolute
    // symbol of that name, which carries no code or data.
    std::set<std::string> versionNames;
    std::vector<std::string> neededLibraries;  // DT_NEEDED
    std::vector<VersionNeed> versionNeeds;
    std::string error;
};

// The dynamic symbols of an ELF image of this machine's byte order, 32- or 64-bit; the table's
// error says what could not be read.
SymbolTable readDynamicSymbols(const std::vector<unsigned char>& image);

#endif  // YORL_HAVE_ELF_H
