// Signatures through libcrypto's HMAC and its constant-time comparison.
#include "bindings/lua/request_signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cctype>

namespace qel::lua {
namespace {

// Both letter cases map to 10 to 15. Any other character gives -1, so the caller must test both
// digits for a negative before it combines them.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each full group of three bytes gives four characters. A tail of one byte gives two characters
// and a tail of two gives three, with no '=' to fill the group. A 32-byte digest makes ten groups
// and a tail of two, so 10 * 4 + 3 = 43 characters.
std::string Base64Url(const unsigned char* bytes, std::size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned value = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(value >> shift) & 63];
  }
  if (size - i == 1) {
    const unsigned value = bytes[i] << 16;
    text += kAlphabet[(value >> 18) & 63];
    text += kAlphabet[(value >> 12) & 63];
  } else if (size - i == 2) {
    const unsigned value = (bytes[i] << 16) | (bytes[i + 1] << 8);
    text += kAlphabet[(value >> 18) & 63];
    text += kAlphabet[(value >> 12) & 63];
    text += kAlphabet[(value >> 6) & 63];
  }
  return text;
}

}  // namespace

bool KeyFromHex(const std::string& text, std::string& key, std::string& error) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  // This test comes before key is cleared, so an odd count leaves the caller's key as it was; the
  // later failures leave it empty or partly filled.
  if ((end - begin) % 2 != 0) {
    error = "the key is not hex: it has an odd number of digits";
    return false;
  }
  key.clear();
  for (std::size_t i = begin; i < end; i += 2) {
    const int high = HexValue(text[i]), low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) {
      error = "the key is not hex: it holds a character other than 0-9, a-f";
      return false;
    }
    key += static_cast<char>(high * 16 + low);
  }
  // Text that is empty or all spaces passes the even-count test with no digits and is refused
  // here.
  if (key.size() < 16) {
    error = "the key is too short: give at least 16 bytes (32 hex digits)";
    return false;
  }
  return true;
}

std::string SignPath(const std::string& key, const std::string& message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed HMAC gives an empty signature, which SignatureMatches must refuse.
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
           message.size(), digest, &length) == nullptr)
    return {};
  return Base64Url(digest, length);
}

bool SignatureMatches(const std::string& key, const std::string& message, const std::string& signature) {
  const std::string expected = SignPath(key, message);
  // Without the empty test, a failed HMAC would match an empty signature. The sizes must agree
  // first because CRYPTO_memcmp reads the same number of bytes from both.
  if (expected.empty() || signature.size() != expected.size()) return false;
  return CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) == 0;
}

std::string Sha256Hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    // The high four bits come first: 0xA7 is written "a7".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

}  // namespace qel::lua
