#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "platform/Sha256.h"

namespace Platform {

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    throw std::runtime_error("SHA-256 could not be computed (libcrypto)");
  return HexDigits(digest);
}

}  // namespace Platform
