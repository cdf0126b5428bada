// The kernel and string services: UTF-8 decoding with replacement, MulDiv's rounding and limits,
// global memory on the budget, and the small string helpers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "host/win/kernel.h"
#include "host/win/memory_budget.h"
#include "tests/support/test_support.h"

namespace {

std::u16string Decode(const std::string& bytes, DWORD flags = 0) {
  const int units = MultiByteToWideChar(CP_UTF8, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (units <= 0) return u"<fail>";
  std::u16string out(static_cast<std::size_t>(units), u'\0');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), units),
            units);
  return out;
}

TEST(MultiByteToWideChar, DecodesWellFormedText) {
  EXPECT_EQ(Decode("abc"), u"abc");
  EXPECT_EQ(Decode("h\xC3\xA9llo"), u"h\u00E9llo");
  EXPECT_EQ(Decode("\xE6\xB0\xB4"), u"\u6C34");
  EXPECT_EQ(Decode("\xF0\x9F\x98\x80"), u"\U0001F600");  // a surrogate pair
  EXPECT_EQ(Decode("\xF4\x8F\xBF\xBF"), u"\U0010FFFF");
}

TEST(MultiByteToWideChar, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    const char* bytes;
    std::u16string expected;
  } cases[] = {
      {"\x80", u"\uFFFD"},                              // lone continuation
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                    // overlong lead: each byte on its own
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},          // E0 needs A0..BF next
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},          // a surrogate
      {"\xF0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},          // F0 needs 90..BF next
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF5", u"\uFFFD"},
      {"\xE1\x80" "A", u"\uFFFD" "A"},                  // truncated 3-byte: one replacement
      {"\xF1\x80\x80" "z", u"\uFFFD" "z"},              // truncated 4-byte: one replacement
      {"a\xF1\x80\x80", u"a\uFFFD"},                    // truncated by the end of the input
      {"\xE2\x82\xAC\xE2\x82", u"\u20AC\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.expected) << "input: " << c.bytes;
}

TEST(MultiByteToWideChar, TerminatorCountingStrictModeAndShortOutput) {
  // Length -1 converts the terminator too.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "", -1, nullptr, 0), 1);
  // The strict flag turns replacement into failure.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\x80", -1, nullptr, 0), 0);
  EXPECT_EQ(Decode("ok", MB_ERR_INVALID_CHARS), u"ok");
  // Too small an output fails rather than truncating silently.
  WCHAR two[2];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, two, 2), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, nullptr, 0), 0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 0);
}

TEST(MulDiv, RoundsHalvesAwayFromZeroAndRefusesWhatDoesNotFit) {
  struct Case {
    int number, numerator, denominator, expected;
  } cases[] = {
      {10, 3, 2, 15},
      {5, 1, 2, 3},
      {-5, 1, 2, -3},
      {5, -1, 2, -3},
      {-5, -1, -2, -3},
      {7, 1, 3, 2},
      {8, 1, 3, 3},
      {12, 96, 72, 16},                       // points to pixels at 96 dpi
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX},   // the 64-bit product does not overflow
      {INT_MIN, 1, 1, INT_MIN},
      {INT_MAX, 2, 1, -1},
      {7, 1, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
        << c.number << " * " << c.numerator << " / " << c.denominator;
  }
}

// The large size twice: the second block may be the first one's mapping, written all over before
// it was freed, and must read as zeros all the same.
TEST(GlobalAlloc, ZeroFillsAndChargesTheBudgetUntilFreed) {
  for (std::size_t bytes : {std::size_t{24}, std::size_t{3} << 20, std::size_t{3} << 20, std::size_t{24}}) {
    const std::size_t before = qel::memory::InUse();
    auto* block = static_cast<unsigned char*>(GlobalAlloc(GPTR, bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_GE(qel::memory::InUse(), before + bytes);
    bool zero = true;
    for (std::size_t i = 0; i < bytes; ++i) zero = zero && block[i] == 0;
    EXPECT_TRUE(zero);
    std::memset(block, 0xAB, bytes);
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(qel::memory::InUse(), before);
  }
}

TEST(GlobalAlloc, GivesNullOverTheBudget) {
  coretest::ScopedMemoryLimit limit(qel::memory::InUse() + 4096);
  EXPECT_EQ(GlobalAlloc(GPTR, 8192), nullptr);
  void* fits = GlobalAlloc(GPTR, 1024);
  EXPECT_NE(fits, nullptr);
  GlobalFree(fits);
  EXPECT_EQ(GlobalAlloc(GPTR, SIZE_MAX - 4), nullptr);
}

TEST(StringHelpers, CompareCopyAndMeasure) {
  EXPECT_EQ(_stricmp("sw", "SW"), 0);
  EXPECT_EQ(_stricmp("Im", "iM"), 0);
  EXPECT_LT(_stricmp("SW", "SWX"), 0);
  EXPECT_NE(_stricmp("\xC3\xA9", "\xC3\x89"), 0);  // only ASCII letters fold

  EXPECT_EQ(StrCmpW(u"Arial", u"Arial"), 0);
  EXPECT_LT(StrCmpW(u"Arial", u"arial"), 0);
  EXPECT_GT(StrCmpW(u"\uFFFF", u"a"), 0);  // code units compare unsigned

  WCHAR buffer[6];
  wcsncpy(buffer, u"ab", 6);
  EXPECT_EQ(std::u16string(buffer, 6), std::u16string(u"ab\0\0\0\0", 6));
  wcsncpy(buffer, u"abcdefgh", 6);
  EXPECT_EQ(std::u16string(buffer, 6), u"abcdef");  // no terminator when the source is longer
  EXPECT_EQ(wcslen(u"\U0001F600x"), 3u);
}

TEST(ProcessServices, SleepWaitsAndProcessIdIsOurs) {
  const auto start = std::chrono::steady_clock::now();
  Sleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

}  // namespace
