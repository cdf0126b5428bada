// Temporary outputs that an earlier run left behind (it was killed while writing): files named
// .NAME.qel-XXXXXX, as AtomicOutput makes them, that are older than this run and that no live
// writer holds locked. They are removed from a folder the first time this process writes there.
#pragma once

#include <ctime>
#include <string>

namespace qel::engine {

// True for ".NAME.qel-" followed by exactly six letters or digits, NAME not empty.
bool IsTemporaryOutputName(const std::string& name);

// When this run began: set once at start-up (or on first use), inherited by forked workers.
void NoteRunStart();
timespec RunStart();

// Removes, from folder, the regular files of this user with a temporary-output name, modified
// before `before` and not locked by a writer. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& folder, const timespec& before);

// RemoveStaleTemporaries(folder, RunStart()) the first time it is called for a folder.
void RemoveStaleTemporariesOnce(const std::string& folder);

}  // namespace qel::engine
