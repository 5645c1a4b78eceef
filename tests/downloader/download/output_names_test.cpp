#include "downloader/download/output_names.hpp"

#include <gtest/gtest.h>

namespace halvexa {
namespace {

TEST(SanitizeName, ReplacesTrimsAndCuts) {
  std::string long_text = std::string(179, 'a') + "\xC3\xA9" + "zzz";  // é is character 180
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"My: List", "My_ List"},
      {"a/b\\c:d*e?f<g>h|i\"j", "a_b_c_d_e_f_g_h_i_j"},
      {std::string("tab\tnul") + '\0' + "\x7F" + "\xC2\x85" + "end", "tab_nul___end"},
      {"  ..Trip. ", "Trip"},
      {" . . ", ""},
      {long_text, std::string(179, 'a') + "\xC3\xA9"},
      {std::string(178, 'b') + " . x", std::string(178, 'b')},  // cut, then trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_name(c.text), c.expected) << c.text;
}

TEST(PlaylistFolderName, AbsentBlankPlaceholderOrEmptyGiveNone) {
  struct Case {
    std::optional<std::string> title;
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\xE3\x80\x80", std::nullopt},  // Unicode white space only
      {"N/A", std::nullopt},
      {" na ", std::nullopt},
      {"nA", std::nullopt},
      {"...", std::nullopt},
      {"n/a/b", "n_a_b"},
      {"  Mix 2024  ", "Mix 2024"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(playlist_folder_name(c.title), c.expected) << c.title.value_or("<none>");
}

}  // namespace
}  // namespace halvexa
