/*
 * Each MinisignKeys object draws a fresh Ed25519 pair and a random key id, then builds texts from
 * them: a public key file and signature files over given data. sign() and public_key_setting()
 * encode those whole texts in Base64 once more, on top of the Base64 lines inside them.
 * SignOptions changes single parts of a signature, so a test can also get one whose comment or key
 * id does not match.
 */
#pragma once
// A minisign key pair made at test time, and signatures made with it, in
// the files' own text forms and the Base64 forms the build settings hold.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace halvexa::testing {

inline std::string base64(std::string_view bytes) {
  // The encoded length counts a NUL: three input bytes give 5 here, and the resize below leaves
  // the 4 visible characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct SignOptions {
  // When true the 64-byte hash of the data is signed and the line is marked "ED"; otherwise the
  // data itself is signed, under "Ed".
  bool prehashed = true;
  std::string trusted_comment = "timestamp:1767225600\tfile:halvexa";
  // The comment put in the file in place of the signed one.
  std::optional<std::string> shown_comment;
  // Replaces just the id written in the signature line; the signing key stays this pair's own.
  std::optional<std::array<unsigned char, 8>> key_id;
};

struct MinisignKeys {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  MinisignKeys() {
    // A repeated sodium_init() returns 1, not an error, so further key pairs can be made in the
    // same process.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(key_id.data(), key_id.size());
  }

  std::string id_hex() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The id is printed from its last byte to its first: bytes 01 02 up to 08 read
    // 0807060504030201.
    for (int i = 7; i >= 0; --i) {
      out += kHex[key_id[static_cast<size_t>(i)] >> 4];
      out += kHex[key_id[static_cast<size_t>(i)] & 15];
    }
    return out;
  }

  // The public-key file's text.
  std::string public_key_file() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return "untrusted comment: minisign public key " + id_hex() + "\n" + base64(raw) + "\n";
  }
  // As the build setting holds it.
  std::string public_key_setting() const { return base64(public_key_file()); }

  // The .minisig file's text for `data`.
  std::string sign_file(std::string_view data, const SignOptions& o) const {
    std::string message(data);
    if (o.prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), sk.data());
    // Two mark bytes, 8 id bytes and 64 signature bytes make 74, which is 100 Base64 characters.
    std::string line = o.prehashed ? "ED" : "Ed";
    const auto& id = o.key_id ? *o.key_id : key_id;
    line.append(reinterpret_cast<const char*>(id.data()), id.size());
    line.append(reinterpret_cast<const char*>(sig), sizeof sig);

    // The second signature covers the raw first signature followed by the trusted comment. A
    // differing shown_comment is not covered, so the data signature still verifies while this one
    // fails.
    std::string global_message(reinterpret_cast<const char*>(sig), sizeof sig);
    global_message += o.trusted_comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr,
                         reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), sk.data());
    return "untrusted comment: signature from minisign secret key\n" + base64(line) + "\n" +
           "trusted comment: " + o.shown_comment.value_or(o.trusted_comment) + "\n" +
           base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
  }
  std::string sign_file(std::string_view data) const { return sign_file(data, SignOptions{}); }
  // As an update manifest carries it.
  std::string sign(std::string_view data, const SignOptions& o = SignOptions()) const {
    return base64(sign_file(data, o));
  }
};

}  // namespace halvexa::testing
