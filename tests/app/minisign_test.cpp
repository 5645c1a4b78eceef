/*
 * Tests the parsing of minisign public keys and the verification of signatures made with freshly
 * built test keys. Each bad signature differs from a good one in a single respect, and the exact
 * error text shows which check stopped it.
 */
#include "app/minisign.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "support/minisign_keys.hpp"

namespace halvexa::minisign {
namespace {

using testing::MinisignKeys;

TEST(Minisign, ReadsTheKeyFileInBothForms) {
  MinisignKeys keys;
  for (const std::string& form : {keys.public_key_file(), keys.public_key_setting()}) {
    auto key = parse_public_key(form);
    ASSERT_TRUE(key.ok()) << key.error().detail;
    // Compares the raw bytes, 32 of key and 8 of key id, so both text forms must decode to the
    // same key.
    EXPECT_EQ(0, std::memcmp(key->key.data(), keys.pk.data(), 32));
    EXPECT_EQ(0, std::memcmp(key->key_id.data(), keys.key_id.data(), 8));
  }
  EXPECT_EQ(keys.public_key_setting().size(), 152u);
  for (const char* bad :
       {"", "PLACEHOLDER", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKCg==", "untrusted comment: x\nRWQ=\n"})
    EXPECT_FALSE(parse_public_key(bad).ok()) << bad;
}

TEST(Minisign, VerifiesOnlyAGoodPrehashedSignatureWithItsComment) {
  MinisignKeys keys;
  MinisignKeys other;
  auto key = *parse_public_key(keys.public_key_setting());
  const std::string data = "package bytes \x01\x02";
  EXPECT_TRUE(verify(key, keys.sign(data), data).ok());
  EXPECT_TRUE(verify(key, keys.sign_file(data), data).ok()) << "the file's own text";

  struct Case {
    const char* what;
    std::string signature;
    std::string data;
    std::string fault;
  };
  testing::SignOptions legacy;
  legacy.prehashed = false;
  testing::SignOptions forged_comment;
  // Only the comment shown in the signature text changes, so the data still verifies and the
  // comment's own signature has to catch it.
  forged_comment.shown_comment = "timestamp:1767225600\tfile:other";
  testing::SignOptions wrong_id;
  // Signed with the right secret key but labelled with the other key's id: the id alone is enough
  // for a refusal.
  wrong_id.key_id = other.key_id;
  const Case cases[] = {
      {"other data", keys.sign(data), data + "x", "the signature does not match the file"},
      {"legacy form", keys.sign(data, legacy), data,
       "the signature does not use the pre-hashed algorithm"},
      {"changed trusted comment", keys.sign(data, forged_comment), data,
       "the trusted comment's signature does not match"},
      {"another key's id", keys.sign(data, wrong_id), data,
       "the signature was made with another key"},
      {"another key, this id",
       [&] {
         // The reverse case: the id matches, so the check gets past it and must fail on the
         // signature itself.
         testing::SignOptions o;
         o.key_id = keys.key_id;
         return other.sign(data, o);
       }(),
       data, "the signature does not match the file"},
      {"not base64", "!!!", data, "the signature is not Base64"},
      {"truncated", testing::base64("untrusted comment: x\nRUQ=\n"), data,
       "the signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto st = verify(key, c.signature, c.data);
    // Must stop the test here, because the next line reads an error that exists only on failure.
    ASSERT_FALSE(st.ok()) << c.what;
    EXPECT_EQ(st.error().detail, c.fault) << c.what;
  }
}

}  // namespace
}  // namespace halvexa::minisign
