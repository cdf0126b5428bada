// The image service's functions in the qel table: the key from its hex text, signing and checking
// request paths, and answering a request (qel.render).
#pragma once

#include <lua.hpp>

namespace qel::lua {

// Adds key_from_hex, sign, signature_matches and render to the table on top of the stack.
void OpenServiceFunctions(lua_State* L);

}  // namespace qel::lua
