#include "text/ShownText.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <span>

#include "text/InvisibleCharacters.h"

namespace Text {

namespace {

// The character at `i` and its length: each maximal piece that is no
// character is one U+FFFD, as Unicode recommends.
std::pair<char32_t, std::size_t> CodePointAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return {lead, 1};
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  // The second byte's range rules out overlong forms, surrogates and
  // numbers past U+10FFFF.
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  char32_t c = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  std::size_t j = i + 1;
  while (length > 0 && j < i + length && j < text.size() && static_cast<unsigned char>(text[j]) >= low &&
         static_cast<unsigned char>(text[j]) <= high) {
    c = c << 6 | (static_cast<unsigned char>(text[j]) & 0x3F);
    low = 0x80;
    high = 0xBF;
    ++j;
  }
  if (length > 0 && j == i + length) return {c, length};
  return {0xFFFD, j - i};
}

constexpr bool Ordered(std::span<const Ucd::Range> ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i)
    if (ranges[i].first > ranges[i].last || (i > 0 && ranges[i].first <= ranges[i - 1].last)) return false;
  return true;
}
static_assert(Ordered(Ucd::Invisible), "the binary search needs ranges in order, apart");

// Characters that show nothing, or turn the text around, or end a line: a
// name holding one could read as another.
bool Invisible(char32_t c) {
  const auto after = std::upper_bound(std::begin(Ucd::Invisible), std::end(Ucd::Invisible), c,
                                      [](char32_t x, const Ucd::Range& r) { return x < r.first; });
  return after != std::begin(Ucd::Invisible) && c <= (after - 1)->last;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = CodePointAt(text, i);
    AppendUtf8(out, c);
    i += length;
  }
  return out;
}

namespace {

// Each character `hidden` says made visible as "‹U+202E›", in UTF-8 or in
// Windows-1250 (its ‹ and › are 0x8B and 0x9B, and all else there is
// printable ASCII).
template <typename Hidden>
std::string Shown(std::string_view text, Hidden hidden, bool windows1250) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = CodePointAt(text, i);
    if (hidden(c)) {
      char escape[16];
      std::snprintf(escape, sizeof escape, "U+%04X", static_cast<unsigned>(c));
      out += windows1250 ? "\x8B" : "\u2039";
      out += escape;
      out += windows1250 ? "\x9B" : "\u203A";
    } else if (windows1250) {
      out += static_cast<char>(c);
    } else {
      AppendUtf8(out, c);
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string ShownText(std::string_view text) { return Shown(text, Invisible, false); }

std::string ShownTextWindows1250(std::string_view text) {
  return Shown(
      text, [](char32_t c) { return c < 0x20 || c >= 0x7F; }, true);
}

}  // namespace Text
