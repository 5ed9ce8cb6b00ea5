/*
 * Declares by hand the part of the Win32 API that the test host calls: files and serial ports,
 * library loading, heap, mutexes and process exit. The functions have C linkage and the dllimport
 * attribute, so a call binds by its undecorated C++ name to an import library entry. The
 * structures cross that boundary as raw memory, so their field order and sizes must stay those of
 * Windows. The constants at the end are arguments and results for these functions.
 */
#pragma once

// The few Win32 functions and structures the test host uses, declared as Windows' own headers
// declare them, so that the host needs no Microsoft headers or libraries: its import library is
// made from kernel32.def.
extern "C" {

typedef void* HANDLE;
typedef unsigned long DWORD;
typedef unsigned short WORD;
typedef unsigned char BYTE;
typedef int BOOL;
// The type that sizeof yields, so it is as wide as the target's pointers on Windows without
// including a standard header.
typedef decltype(sizeof 0) SIZE_T;

// On 32-bit x86 the called function pops its own arguments under this convention; a declaration
// without it would leave the stack pointer wrong after each call.
#define YORL_WINAPI __stdcall

// Line settings of a serial port. The bit fields of the Win32 header are one DWORD here.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD flags;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
// Three DWORDs are 12 bytes, three WORDs 6, eight single bytes 8 and the last WORD 2, together 28.
// That WORD falls on offset 26, so no padding is added.
static_assert(sizeof(DCB) == 28, "DCB has the Win32 layout");

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};

__declspec(dllimport) HANDLE YORL_WINAPI
    CreateFileA(const char* name, DWORD access, DWORD share, void* security, DWORD disposition,
                DWORD attributes, HANDLE templateFile);
__declspec(dllimport) BOOL YORL_WINAPI CloseHandle(HANDLE handle);
__declspec(dllimport) BOOL YORL_WINAPI
    ReadFile(HANDLE file, void* buffer, DWORD length, DWORD* read, void* overlapped);
__declspec(dllimport) BOOL YORL_WINAPI
    WriteFile(HANDLE file, const void* buffer, DWORD length, DWORD* written, void* overlapped);
__declspec(dllimport) BOOL YORL_WINAPI FlushFileBuffers(HANDLE file);
__declspec(dllimport) BOOL YORL_WINAPI GetCommState(HANDLE file, DCB* dcb);
__declspec(dllimport) BOOL YORL_WINAPI SetCommState(HANDLE file, DCB* dcb);
__declspec(dllimport) BOOL YORL_WINAPI SetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts);
__declspec(dllimport) BOOL YORL_WINAPI PurgeComm(HANDLE file, DWORD flags);
__declspec(dllimport) HANDLE YORL_WINAPI GetStdHandle(DWORD which);
__declspec(dllimport) void YORL_WINAPI Sleep(DWORD milliseconds);
__declspec(dllimport) DWORD YORL_WINAPI GetTickCount(void);
__declspec(dllimport) HANDLE YORL_WINAPI LoadLibraryA(const char* name);
__declspec(dllimport) void* YORL_WINAPI GetProcAddress(HANDLE module, const char* name);
__declspec(dllimport) BOOL YORL_WINAPI FreeLibrary(HANDLE module);
__declspec(dllimport) DWORD YORL_WINAPI GetLastError(void);
__declspec(dllimport) __declspec(noreturn) void YORL_WINAPI ExitProcess(unsigned int code);
__declspec(dllimport) HANDLE YORL_WINAPI GetProcessHeap(void);
__declspec(dllimport) void* YORL_WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
__declspec(dllimport) BOOL YORL_WINAPI HeapFree(HANDLE heap, DWORD flags, void* memory);
__declspec(dllimport) char* YORL_WINAPI GetCommandLineA(void);
__declspec(dllimport) HANDLE YORL_WINAPI CreateMutexA(void* security, BOOL owned, const char* name);
__declspec(dllimport) DWORD YORL_WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
__declspec(dllimport) BOOL YORL_WINAPI ReleaseMutex(HANDLE mutex);
}

inline constexpr DWORD kGenericRead = 0x80000000ul;
inline constexpr DWORD kGenericWrite = 0x40000000ul;
inline constexpr DWORD kOpenExisting = 3;
inline constexpr DWORD kInfinite = 0xFFFFFFFFul;
// The negative number wraps modulo 2^32, so the value passed to GetStdHandle is 0xFFFFFFF5.
inline constexpr DWORD kStdOutputHandle = static_cast<DWORD>(-11);
inline constexpr DWORD kPurgeRxClear = 0x0008;
// All bits set at pointer width, which is what CreateFileA returns on failure instead of null. It
// is const and not constexpr because reinterpret_cast is not allowed in a constant expression.
inline const HANDLE kInvalidHandle = reinterpret_cast<HANDLE>(static_cast<SIZE_T>(-1));
