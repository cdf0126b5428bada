// The C run time's wide-character file services: temporary names, opening and removing files by
// wide path, and bounded wide formatting. Paths are converted to UTF-8 at the system call.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cwchar>

// Formats into a buffer of count wide characters, always terminated; returns the length written or -1.
int vswprintf_s(wchar_t* buffer, std::size_t count, const wchar_t* format, va_list args);
int swprintf_s(wchar_t* buffer, std::size_t count, const wchar_t* format, ...);

// A newly malloc'ed path of a file that does not exist yet, whose name begins with prefix, in the
// temporary directory: TMP when it names an existing directory, else directory, else the system's.
// Returns null when no name can be had.
wchar_t* _wtempnam(const wchar_t* directory, const wchar_t* prefix);

// fopen / remove by wide path. Mode "wb+x" creates exclusively with owner-only permissions and
// never follows an existing file or link.
FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
int _wremove(const wchar_t* path);
