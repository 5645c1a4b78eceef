/*
 * Words the error for a name outside a closed set, with the list of accepted names phrased by
 * their count.
 */
#include "core/json_record.hpp"

namespace halvexa::json {

// `names` must hold `count` entries; it is not read when `count` is 0.
std::string unknown_variant(std::string_view given, const std::string_view* names, size_t count) {
  std::string out = "unknown variant `";
  out += given;
  out += "`, ";
  if (count == 0) {
    out += "there are no variants";
    return out;
  }
  if (count == 1) {
    out += "expected `";
    out += names[0];
    out += "`";
    return out;
  }
  if (count == 2) {
    out += "expected `";
    out += names[0];
    out += "` or `";
    out += names[1];
    out += "`";
    return out;
  }
  // Three or more names, such as a, b and c, end as "expected one of `a`, `b`, `c`".
  out += "expected one of ";
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

}  // namespace halvexa::json
