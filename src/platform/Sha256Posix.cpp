/*
 * Hashes the bytes with nettle, at most piece bytes per update: 3 GiB in 1 GiB pieces takes three
 * calls, and an empty span hashes no input.
 */
#include <nettle/sha2.h>

#include <algorithm>
#include <array>

#include "platform/Sha256.h"

namespace Platform {

std::string Sha256Hex(std::span<const std::uint8_t> bytes, std::size_t piece) {
  sha256_ctx context;
  sha256_init(&context);
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    sha256_update(&context, std::min(piece, bytes.size() - at), bytes.data() + at);
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&context, digest.size(), digest.data());
  return HexDigits(digest);
}

}  // namespace Platform
