// Small kernel and string services: MulDiv, Sleep, the process id, and the narrow and UTF-16 string
// helpers.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "host/win/kernel.h"

// Independent helpers that keep no state: a rounded multiply-divide on unsigned 64-bit magnitudes,
// thin wrappers for sleeping and the process id, and loops over zero-terminated strings whose
// pointers are not checked for null.
int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
  const bool negative = (product < 0) != (denominator < 0);
  // |product| <= 2^62 and |denominator| <= 2^31, so the rounding below cannot overflow.
  const std::uint64_t magnitude = product < 0 ? 0 - static_cast<std::uint64_t>(product)
                                              : static_cast<std::uint64_t>(product);
  // Widened to 64 bits before negating, so a denominator of -2^31 gives 2^31 instead of
  // overflowing.
  const std::uint64_t divisor = denominator < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(denominator))
                                                : static_cast<std::uint64_t>(denominator);
  // Adding half the divisor rounds halves away from zero: 7 * 1 / 2 gives (7 + 1) / 2 = 4, and -7
  // gives -4.
  const std::uint64_t quotient = (magnitude + divisor / 2) / divisor;
  if (negative) {
    // A magnitude of exactly 2^31 still fits on the negative side.
    if (quotient > std::uint64_t{1} << 31) return -1;
    return static_cast<int>(-static_cast<std::int64_t>(quotient));
  }
  if (quotient > static_cast<std::uint64_t>(INT32_MAX)) return -1;
  return static_cast<int>(quotient);
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

int _stricmp(const char* left, const char* right) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (;; ++left, ++right) {
    const int a = lower(static_cast<unsigned char>(*left));
    const int b = lower(static_cast<unsigned char>(*right));
    // A shorter string stops at its terminator: "ab" against "abc" gives 0 - 99 = -99.
    if (a != b || a == 0) return a - b;
  }
}

int StrCmpW(LPCWSTR left, LPCWSTR right) {
  for (;; ++left, ++right) {
    if (*left != *right || *left == 0) return static_cast<int>(*left) - static_cast<int>(*right);
  }
}

WCHAR* wcsncpy(WCHAR* destination, const WCHAR* source, std::size_t count) {
  std::size_t i = 0;
  // The count is tested first, so source is not read past count units.
  for (; i < count && source[i] != 0; ++i) destination[i] = source[i];
  for (; i < count; ++i) destination[i] = 0;
  return destination;
}

std::size_t wcslen(const WCHAR* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}
