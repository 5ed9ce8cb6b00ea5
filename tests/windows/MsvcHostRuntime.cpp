// The little runtime a program without a C library needs, for the Microsoft-ABI test host.
#include "MsvcHostRuntime.h"

#include "Win32.h"

extern "C" {
// The compiler's marker that floating point is used (driverInfoVersion returns a double).
int _fltused = 0;

// Ends the process with status 3, apart from the 0 and 1 that the checks give and the 2 of a usage
// error.
int _purecall() {
    ExitProcess(3);
}

// The compiler may emit calls to memset and memcpy by itself, for zeroed arrays or structure
// copies, so both must exist under these plain C names.
void* memset(void* destination, int value, SIZE_T count) {
    auto* bytes = static_cast<unsigned char*>(destination);
    for (SIZE_T i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(value);
    return destination;
}

void* memcpy(void* destination, const void* source, SIZE_T count) {
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    for (SIZE_T i = 0; i < count; ++i) to[i] = from[i];
    return destination;
}
}

int hostBlocksLive = 0;
int foreignFrees = 0;

namespace {

// Every block the host allocates, so that a free of memory the host did not allocate (the driver,
// or anything of the plug-in's runtime) is seen.
constexpr int kMaxHostBlocks = 64;
void* hostBlocks[kMaxHostBlocks];

void* hostAllocate(SIZE_T bytes) {
    // A request for zero bytes still takes one, so that every block has an address of its own.
    void* block = HeapAlloc(GetProcessHeap(), 0, bytes == 0 ? 1 : bytes);
    // Callers of operator new never test for null, so running out of memory ends the process here.
    if (block == nullptr) ExitProcess(4);
    for (void*& slot : hostBlocks) {
        if (slot == nullptr) {
            slot = block;
            ++hostBlocksLive;
            return block;
        }
    }
    ExitProcess(5);
}

// Only a block found in the table goes back to the heap. Any other pointer is counted and left
// alone, since its allocator is unknown; a block freed twice counts as foreign too, unless its
// address was handed out again meanwhile.
void hostFree(void* block) {
    if (block == nullptr) return;
    for (void*& slot : hostBlocks) {
        if (slot == block) {
            slot = nullptr;
            --hostBlocksLive;
            HeapFree(GetProcessHeap(), 0, block);
            return;
        }
    }
    ++foreignFrees;
}

}  // namespace

void* operator new(SIZE_T bytes) {
    return hostAllocate(bytes);
}
void operator delete(void* block) noexcept {
    hostFree(block);
}
void operator delete(void* block, SIZE_T /*bytes*/) noexcept {
    hostFree(block);
}

// ---- Text ----------------------------------------------------------------------------------

SIZE_T length(const char* text) {
    SIZE_T n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

bool equal(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    // The loop stops at the first difference or at the end of a: for "ab" and "abc" this compares
    // the terminator with 'c' and gives false.
    return *a == *b;
}

bool containsText(const char* text, const char* word) {
    const SIZE_T n = length(word);
    for (; *text != '\0'; ++text) {
        SIZE_T i = 0;
        while (i < n && text[i] == word[i]) ++i;
        if (i == n) return true;
    }
    return false;
}

// Cuts the text to size - 1 characters and always terminates it, so size must be at least 1.
void copyText(char* destination, SIZE_T size, const char* source) {
    SIZE_T i = 0;
    for (; i + 1 < size && source[i] != '\0'; ++i) destination[i] = source[i];
    destination[i] = '\0';
}

void print(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(kStdOutputHandle), text, static_cast<DWORD>(length(text)), &written,
              nullptr);
}

void printNumber(long value) {
    char digits[24];
    int at = 23;
    digits[at] = '\0';
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps the lowest long value from overflowing.
    unsigned long magnitude =
        negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    // Digits fill the buffer from its end: -42 puts '2' at 22, '4' at 21 and '-' at 20. The body
    // runs once even for 0, which prints "0".
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digits[--at] = '-';
    print(digits + at);
}

int failures = 0;

void check(bool holds, const char* what) {
    print(holds ? "ok      " : "FAILED  ");
    print(what);
    print("\n");
    if (!holds) ++failures;
}

void checkResult(int result, int expected, const char* what) {
    if (result != expected) {
        print("        result ");
        printNumber(result);
        print(", expected ");
        printNumber(expected);
        print("\n");
    }
    check(result == expected, what);
}
