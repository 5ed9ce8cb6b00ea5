// The little runtime of the Microsoft-ABI test host, which links no C library: its allocator,
// which counts the blocks it hands out, text without the C library, its output and its checks.
#pragma once

#include "Win32.h"

// Blocks of the host's allocator still live, and frees of memory it never allocated (the
// driver's, or anything of the plug-in's runtime).
extern int hostBlocksLive;
extern int foreignFrees;

SIZE_T length(const char* text);
bool equal(const char* a, const char* b);
bool containsText(const char* text, const char* word);
void copyText(char* destination, SIZE_T size, const char* source);

void print(const char* text);
void printNumber(long value);

// The checks that failed so far; each check prints its line.
extern int failures;
void check(bool holds, const char* what);
void checkResult(int result, int expected, const char* what);
