#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace Platform {

// The SHA-256 of the bytes, by the system's own cryptographic library, as 64
// lower-case hexadecimal digits. A failure of that library raises
// std::runtime_error.
std::string Sha256Hex(std::span<const std::uint8_t> bytes, std::size_t piece);
// The libraries' lengths are 32-bit (CNG, and nettle before 3.6): a large
// image goes to them in pieces of this size. Tests give a small piece to
// see a digest across a boundary.
inline constexpr std::size_t Sha256Piece = std::size_t{1} << 30;
inline std::string Sha256Hex(std::span<const std::uint8_t> bytes) { return Sha256Hex(bytes, Sha256Piece); }

// A digest as lower-case hexadecimal digits, two a byte.
inline std::string HexDigits(std::span<const std::uint8_t> digest) {
  constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (const std::uint8_t b : digest) {
    text += Digits[b >> 4];
    text += Digits[b & 0xF];
  }
  return text;
}

}  // namespace Platform
