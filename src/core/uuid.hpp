#pragma once

#include <string>

namespace halvexa {

// A random version-4 UUID in hyphenated lower-case text.
std::string new_uuid_v4();
bool is_uuid_text(const std::string& s);

}  // namespace halvexa
