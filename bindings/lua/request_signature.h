// The image service's signed addresses: HMAC-SHA256 of the part of the path after the signature,
// written as base64url without padding, checked in constant time; and the hex key file's text.
#pragma once

#include <string>

namespace qel::lua {

// The key's bytes from its hex text (spaces and line ends around it ignored). False with a message
// for an odd count, a character that is not hex, or a key shorter than 16 bytes.
bool KeyFromHex(const std::string& text, std::string& key, std::string& error);

// The signature of message under key, base64url without padding.
std::string SignPath(const std::string& key, const std::string& message);

// True when signature is the signature of message under key, compared in constant time.
bool SignatureMatches(const std::string& key, const std::string& message, const std::string& signature);

// The SHA-256 of text in hex.
std::string Sha256Hex(const std::string& text);

}  // namespace qel::lua
