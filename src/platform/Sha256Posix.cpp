#include <nettle/sha2.h>

#include <algorithm>
#include <array>

#include "platform/Sha256.h"

namespace Platform {

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  sha256_ctx context;
  sha256_init(&context);
  // Its lengths are size_t from nettle 3.6 on, unsigned before: in pieces.
  constexpr std::size_t Piece = std::size_t{1} << 30;
  for (std::size_t at = 0; at < bytes.size(); at += Piece)
    sha256_update(&context, std::min(Piece, bytes.size() - at), bytes.data() + at);
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&context, digest.size(), digest.data());
  return HexDigits(digest);
}

}  // namespace Platform
