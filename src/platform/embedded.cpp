/*
 * Looks up a build-time file by its exact path and unpacks it with Brotli into a new string.
 */
#include "embedded.hpp"

#include <brotli/decode.h>

namespace halvexa::platform {

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path) {
  for (const auto& f : files)
    if (f.data && f.path == path) return &f;
  return nullptr;
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.original_size, '\0');
  size_t decoded = out.size();
  auto result = BrotliDecoderDecompress(file.size, file.data, &decoded,
                                        reinterpret_cast<uint8_t*>(out.data()));
  // A stream that decodes to fewer bytes than recorded is refused too, or the result would end in
  // zero padding.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.original_size) return std::nullopt;
  return out;
}

}  // namespace halvexa::platform
