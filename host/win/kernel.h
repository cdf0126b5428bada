// Kernel, shell and string services of the platform that the module calls: global memory, UTF-8
// conversion, MulDiv, sleeping, the process id, path tests and UTF-16 string helpers.
#pragma once

#include "host/win/win_types.h"

// Global memory: GPTR gives fixed, zero-filled memory. The allocation draws on the process's
// memory budget and gives null when the budget or the system says no.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Frees memory from GlobalAlloc; returns null on success, as the platform does.
HGLOBAL GlobalFree(HGLOBAL memory);

// UTF-8 (code page 65001) to UTF-16. Length -1 converts up to and including the terminator.
// With a zero output size it returns the number of units needed. Malformed sequences become U+FFFD,
// one per maximal invalid subpart, unless MB_ERR_INVALID_CHARS is given (then the call fails with 0).
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int textLength, WCHAR* output,
                        int outputUnits);

// number * numerator / denominator with a 64-bit product, rounded to nearest, halves away from zero;
// -1 when the result does not fit in 32 bits or the denominator is 0.
int MulDiv(int number, int numerator, int denominator);

void Sleep(DWORD milliseconds);
DWORD GetCurrentProcessId();

// ASCII case-insensitive comparison of narrow strings: <0, 0 or >0.
int _stricmp(const char* left, const char* right);

// True when a file or directory exists at the UTF-16 path.
BOOL PathFileExistsW(LPCWSTR path);

// Compares two zero-terminated UTF-16 strings code unit by code unit: <0, 0 or >0.
int StrCmpW(LPCWSTR left, LPCWSTR right);

// Copies at most count code units; pads with zeros when the source is shorter, leaves no
// terminator when it is not (the C library's rule, on UTF-16 strings).
WCHAR* wcsncpy(WCHAR* destination, const WCHAR* source, std::size_t count);
std::size_t wcslen(const WCHAR* text);
