/*
 * Requires the compiled version, the VERSION file's first line and the literal here to agree, so a
 * version bump must change this test too.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace halvexa {
namespace {

TEST(AppConfig, VersionIsTheVersionFile) {
  std::ifstream file(HALVEXA_SOURCE_DIR "/VERSION");
  std::string line;
  ASSERT_TRUE(std::getline(file, line));
  EXPECT_EQ(config::kVersion, line);
  EXPECT_EQ(config::kVersion, "1.2.0");
}

}  // namespace
}  // namespace halvexa
