#pragma once
// Verification of minisign signatures (Ed25519 over the BLAKE2b-512 hash of
// the file, with a signed trusted comment), as update packages carry them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace halvexa::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// A public-key file's text ("untrusted comment: ..." and the key line), or
// its Base64 form as the build setting holds it. Message errors name the fault.
Result<PublicKey> parse_public_key(std::string_view text);

// Checks `signature` (a .minisig file's text, or its Base64 form) over
// `data`: the pre-hashed algorithm only, the key id, the signature and the
// trusted comment's global signature. Nothing on success; else why not.
Status verify(const PublicKey& key, std::string_view signature, std::string_view data);

// Standard Base64 with padding; nothing for anything else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace halvexa::minisign
