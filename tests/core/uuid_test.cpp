/*
 * Checks that new ids have the version 4 text form and do not repeat within 64 draws, and that the
 * recogniser of that form, which the first test itself relies on, takes the lower-case hyphenated
 * layout and refuses near misses.
 */
#include "core/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace halvexa {
namespace {

TEST(Uuid, VersionFourInHyphenatedLowerCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_TRUE(is_uuid_text(id)) << id;
    // Index 14 opens the third group and holds the version; index 19 opens the fourth, where the
    // variant bits 10 leave 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, RecognisesItsTextForm) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},
      {"0f8fad5bd9cb469fa16570867728950e", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
      {"0f8fad5b-d9cb-469f-a165_70867728950e", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uuid_text(std::string(c.text)), c.valid) << c.text;
}

}  // namespace
}  // namespace halvexa
