// Writing a file so that it appears whole or not at all: the data goes to a temporary name in the
// target's folder, which is renamed into place only when everything was written and flushed. An
// interrupted process removes its temporary file from its signal handler; one killed outright
// leaves it to the next run, which removes it (the writer holds a lock on it while it lives).
// Failures name the file and the system's reason (a full disk, a file-size limit, ...).
#pragma once

#include <cstdio>
#include <string>

namespace qel::engine {

class AtomicOutput {
 public:
  AtomicOutput() = default;
  ~AtomicOutput();  // removes the temporary file unless committed
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  // Creates the temporary file beside target (exclusively, never following a link), after removing
  // stale temporary files of earlier runs from that folder. False with a message when the folder
  // cannot take it.
  bool Open(const std::string& target, std::string& error);
  std::FILE* file() const { return file_; }
  // Flushes and closes the file (with sync, first forces it to the disk, so that it also survives a
  // power loss), then moves it to the target. With overwrite false an existing target is left alone
  // and the commit fails. False with a message; the temporary file is gone then.
  bool Commit(bool overwrite, std::string& error, bool sync = false);
  // Drops what was written.
  void Abandon();
  // "cannot write TARGET: REASON", with the system's reason for the first write that failed (or
  // fallback when none did).
  std::string WriteError(const char* fallback) const;

 private:
  // What the stream writes through: the descriptor, and the first error a write met.
  struct Sink {
    int descriptor = -1;
    int firstError = 0;
  };

  std::string target_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  Sink sink_;
};

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the temporary file being written (if
// any) and end the process with 128 + the signal's number.
void InstallInterruptCleanup();

}  // namespace qel::engine
