// What the fuzz targets check beside the sanitizers: a broken property ends the run with its name,
// and each target's spool files go to a folder of its own that must be empty after every input.
#pragma once

#include <string>

namespace fuzz {

// Aborts with a message naming the broken property, so that the fuzzer keeps the input as a crash.
[[noreturn]] void Broken(const char* property);

// A new folder for this process's temporary files, made on first use; TMP and TMPDIR name it.
const std::string& PrivateTemporaryDirectory();
bool DirectoryEmpty(const std::string& path);

}  // namespace fuzz
