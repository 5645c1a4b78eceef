#include "core/json.hpp"

#include <gtest/gtest.h>

namespace halvexa::json {
namespace {

TEST(JsonSmoke, RoundTrip) {
  auto v = parse(R"({"a":[1,-2,3.5,"x",null,true]})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(write(*v), R"({"a":[1,-2,3.5,"x",null,true]})");
}

}  // namespace
}  // namespace halvexa::json
