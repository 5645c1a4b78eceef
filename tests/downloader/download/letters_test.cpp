/*
 * Checks which code points count as letters or digits across several scripts and beyond the 16-bit
 * range, with spaces, punctuation and symbols refused.
 */
#include "downloader/download/letters.hpp"

#include <gtest/gtest.h>

namespace halvexa {
namespace {

// U+00B2, a superscript two, counts, while U+00D7, the multiplication sign, does not although it
// stands among the accented Latin letters.
TEST(IsLetterOrDigit, Table) {
  struct Case {
    char32_t cp;
    bool expected;
  } cases[] = {
      {U'a', true},       {U'Z', true},           {U'7', true},       {U'_', false},
      {U' ', false},      {U'@', false},          {U'\u00E9', true},  {U'\u00B2', true},
      {U'\u0663', true},  {U'\u8A9E', true},      {U'\uAC00', true},  {U'\U0001D400', true},
      {U'\u3000', false}, {U'\u300C', false},     {U'\u2192', false}, {U'\uFFFD', false},
      {U'\u00D7', false}, {U'\U0010FFFF', false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_letter_or_digit(c.cp), c.expected) << std::hex << static_cast<uint32_t>(c.cp);
}

}  // namespace
}  // namespace halvexa
