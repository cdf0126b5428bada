// Why a page could not be drawn through the plug-in's spool file: the folder the spool goes to
// (the platform's temporary folder, as the plug-in finds it) is checked for what a spool of the
// page needs, so that the command names the folder and the system's reason instead of only the
// plug-in's out-of-memory token.
#pragma once

#include <cstdint>
#include <string>

namespace qel::engine {

// Empty when the temporary folder could take a spool file of bytes; otherwise the reason, e.g.
// "cannot create a spool file in /tmp/x: Permission denied" or "/tmp/x has no room for a spool
// file of 309 MiB (12 MiB free): No space left on device".
std::string DiagnoseSpoolFolder(std::uint64_t bytes);

}  // namespace qel::engine
