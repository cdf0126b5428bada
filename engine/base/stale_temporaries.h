// Temporary outputs that an earlier run left behind (it was killed while writing): files named
// .NAME.qel-XXXXXX, as AtomicOutput makes them, that are older than this run and that no live
// writer holds locked. They are removed from a folder the first time this process writes there.
// Private folders of a run (under the temporary folder) follow the same rule.
#pragma once

#include <ctime>
#include <string>

namespace qel::engine {

// True for ".NAME.qel-" followed by exactly six letters or digits, NAME not empty.
bool IsTemporaryOutputName(const std::string& name);

// The mkstemp pattern of a temporary output for the file name target: ".TARGET.qel-XXXXXX", or,
// when that would pass longestName bytes (the folder's limit on a name), the longest start of
// TARGET that fits (cut between UTF-8 characters) with "~" and a hash of the whole name in place
// of the rest, so that any legal name gets a temporary that the clean-up still recognises.
std::string TemporaryOutputPattern(const std::string& target, std::size_t longestName);

// True for prefix followed by exactly six letters or digits, as mkdtemp completes "prefixXXXXXX".
bool IsPrivateFolderName(const std::string& name, const std::string& prefix);

// Removes, from parent, this user's folders named prefix + six letters or digits, modified before
// `before` and not locked by a live run (a run holds an exclusive flock on its private folder for
// as long as it uses it), with the files left in them. Returns how many folders were removed.
int RemoveStalePrivateFolders(const std::string& parent, const std::string& prefix, const timespec& before);

// When this run began: set once at start-up (or on first use), inherited by forked workers.
void NoteRunStart();
timespec RunStart();

// Removes, from folder, the regular files of this user with a temporary-output name, modified
// before `before` and not locked by a writer. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& folder, const timespec& before);

// RemoveStaleTemporaries(folder, RunStart()) the first time it is called for a folder.
void RemoveStaleTemporariesOnce(const std::string& folder);

}  // namespace qel::engine
