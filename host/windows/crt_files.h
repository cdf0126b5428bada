// The two C run-time file services whose platform versions do not do what the module relies on:
// msvcrt's _wfopen ignores the exclusive-creation flag "x" (it truncates an existing file), and its
// _wtempnam may shorten the prefix. These give the same contract as on Linux from kernel calls.
#pragma once

#include <cstdio>

namespace qel::windows {

// A newly malloc'ed path of a file that does not exist yet, named prefix + eight random characters
// of [a-z0-9], in TMP when it names a folder, else directory, else the system's temporary folder.
wchar_t* TemporaryName(const wchar_t* directory, const wchar_t* prefix);

// _wfopen, except that a mode with "x" creates the file exclusively (CREATE_NEW): an existing file
// or link of that name is never opened, and errno is EEXIST then.
FILE* OpenWide(const wchar_t* path, const wchar_t* mode);

}  // namespace qel::windows
