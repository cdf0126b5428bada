// The temporary file through which the band renderer passes a page that does not fit in memory:
// raw rows appended band by band, then read back from the start. It is removed whenever it is closed.
#pragma once

#include <cstdio>

class SpoolFile {
 public:
  SpoolFile() = default;
  ~SpoolFile() { Close(); }
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // Creates a new file, exclusively and readable by its owner only, named "qelt_<pid>_" and a
  // unique part in the temporary directory (or the current one when no name can be had there).
  // Outside Windows the name is removed at once and path is null afterwards: only the open stream
  // holds the file, and it goes when the stream is closed or the process ends.
  bool Open();
  // Closes the file and removes it if its name still exists; does nothing when closed.
  void Close();

  FILE* file = nullptr;
  wchar_t* path = nullptr;  // from _wtempnam or malloc, while the name exists; released with free
};
