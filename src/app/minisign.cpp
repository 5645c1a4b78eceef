/*
 * Checks a minisign signature over a block of data. parse_public_key makes the key that verify
 * needs; both unwrap their text with file_text, split it into lines and decode fixed-size records
 * with base64_decode. verify returns the message of the first check that fails, and succeeds only
 * when both signatures match: the one over the data's hash and the one over the trusted comment.
 */
#include "app/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "core/text.hpp"

namespace halvexa::minisign {

namespace {

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Fails only where no random source exists, which verification needs not.
    if (sodium_init() < 0) return;
  });
}

AppError fault(std::string text) {
  return AppError::message(std::move(text));
}

// The lines of a file's text, "\r" dropped, empty lines skipped.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (auto line : text::lines(text)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The file's own text: as given when it starts with a comment line, else
// decoded from Base64.
std::optional<std::string> file_text(std::string_view text) {
  std::string_view t = text::trim_ascii(text);
  if (t.starts_with("untrusted comment:")) return std::string(t);
  return base64_decode(t);
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  ensure_sodium();
  // Base64 text is longer than what it decodes to, so the input's length is room enough; the
  // resize below cuts to the real length.
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it cannot decode and still
  // reports success, so the pointer must be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  auto file = file_text(text);
  if (!file) return fault("the public key is not Base64");
  // The lines are views into the string held by file, which has to outlive them.
  auto lines = text_lines(*file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
    return fault("the public key is not a minisign public key");
  auto raw = base64_decode(text::trim_ascii(lines[1]));
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the offsets
  // 2 and 10 below.
  if (!raw || raw->size() != 42) return fault("the public key line has the wrong size");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fault("the public key is not an Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Status verify(const PublicKey& key, std::string_view signature, std::string_view data) {
  ensure_sodium();
  auto file = file_text(signature);
  if (!file) return fault("the signature is not Base64");
  auto lines = text_lines(*file);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: "))
    return fault("the signature is not a minisign signature");
  auto sig = base64_decode(text::trim_ascii(lines[1]));
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, which starts at
  // offset 10.
  if (!sig || sig->size() != 74) return fault("the signature line has the wrong size");
  // Only the pre-hashed form: the legacy one signs the whole file as it is.
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D')
    return fault("the signature does not use the pre-hashed algorithm");
  // The id proves nothing by itself; it tells a wrong key apart from a changed file.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return fault("the signature was made with another key");
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  // BLAKE2b mixes the output length into its result, so the hash must have the full 64 bytes; a
  // shorter one would not be a prefix of it.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key.key.data()) != 0)
    return fault("the signature does not match the file");

  // Left untrimmed, because the comment's exact bytes are signed.
  std::string_view comment = lines[2].substr(std::strlen("trusted comment: "));
  auto global = base64_decode(text::trim_ascii(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES)
    return fault("the trusted comment's signature has the wrong size");
  // The signed bytes are the file's signature followed by the comment, so a comment taken from
  // another signature fails here.
  std::string signed_part(sig->data() + 10, 64);
  signed_part += comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0)
    return fault("the trusted comment's signature does not match");
  return {};
}

}  // namespace halvexa::minisign
