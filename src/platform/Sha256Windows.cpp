/*
 * Hashes the bytes with Windows CNG: a SHA-256 provider is opened, a hash is made from it, the
 * bytes are fed in pieces, and the 32-byte result is turned into hex digits. Check throws on any
 * failing status, and the destructor of Handles releases the hash and the provider on every path.
 */
#include <windows.h>
//
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

#include "platform/Sha256.h"

namespace Platform {

namespace {

void Check(NTSTATUS status, const char* call) {
  // Negative NTSTATUS values are failures; the message names the call and the status in hex.
  if (status >= 0) return;
  char text[96];
  std::snprintf(text, sizeof text, "SHA-256 could not be computed (%s: 0x%08lX)", call,
                static_cast<unsigned long>(status));
  throw std::runtime_error(text);
}

// The provider and the hash, closed on every way out.
struct Handles {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Handles() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
    if (algorithm != nullptr) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

}  // namespace

std::string Sha256Hex(std::span<const std::uint8_t> bytes, std::size_t piece) {
  Handles h;
  Check(::BCryptOpenAlgorithmProvider(&h.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
        "BCryptOpenAlgorithmProvider");
  // The hash object in memory of the provider's own (Windows 7 on).
  Check(::BCryptCreateHash(h.algorithm, &h.hash, nullptr, 0, nullptr, 0, 0), "BCryptCreateHash");
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    // With the default piece of 1 GiB, each piece fits in a ULONG.
    Check(::BCryptHashData(h.hash, const_cast<PUCHAR>(bytes.data() + at), static_cast<ULONG>(n), 0),
          "BCryptHashData");
  }
  std::array<std::uint8_t, 32> digest{};
  Check(::BCryptFinishHash(h.hash, digest.data(), static_cast<ULONG>(digest.size()), 0), "BCryptFinishHash");
  return HexDigits(digest);
}

}  // namespace Platform
