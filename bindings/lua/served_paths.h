// Where a request's paths may lead: a file under the served root (the image), or under the
// folders image= and font= may name. "..", absolute paths and symbolic links leading out are
// refused; the answer is the resolved path or an HTTP status and a message.
#pragma once

#include <string>
#include <vector>

namespace qel::lua {

// The path's file under root, resolved (symbolic links followed) and still under root; false with
// the HTTP status (403 outside, 404 missing) and a message.
bool ConfinedPath(const std::string& root, const std::string& path, std::string& resolved, int& status,
                  std::string& message);

// A file under one of the folders: a relative path is looked for in each in turn, an absolute one
// must lead into one of them. False with a status and a message as ConfinedPath's.
bool ConfinedToAny(const std::vector<std::string>& folders, const std::string& path, std::string& resolved,
                   int& status, std::string& message);

}  // namespace qel::lua
