/*
 * Turns a header's four pressure bytes into a number and writes the report's number forms.
 * FormatPressure gives two decimals, or two significant digits in E notation from 1e36 up.
 * FormatInterval writes half-seconds as seconds. Pressures round twice: to_chars takes them to 18
 * digits, then the next digit rounds them half up.
 */
#include "flightlog/FlightLog.h"

#include <charconv>
#include <cmath>

namespace FlightLog {

// Bits as in IEEE single precision, with the implicit leading 1 added for every exponent, 0 and
// 255 included. Bytes 00 00 80 3F give exponent 63*2+1 = 127 and fraction 0, so 0x800000 *
// 2^(127-150) = 1.0.
double DecodePressure(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  const int exponent = (b3 & 0x7F) * 2 + (b2 >> 7);
  const std::uint32_t fraction = (std::uint32_t{b2 & 0x7Fu} << 16) | (std::uint32_t{b1} << 8) | b0;
  const double magnitude = std::ldexp(static_cast<double>(fraction | 0x800000u), exponent - 150);
  return (b3 & 0x80) != 0 ? -magnitude : magnitude;
}

namespace {

// Adds one unit in the last place of a decimal digit string; true when the
// carry runs out of the string (999 becomes 000).
bool IncrementDigits(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return false;
    }
    *it = '0';
  }
  return true;
}

// The magnitude to 18 significant digits, rounded to nearest on the exact
// value: the digits and the power of ten of the first one.
void EighteenDigits(double magnitude, std::string& digits, int& exponent) {
  char text[64];
  // Seventeen decimals in scientific form are 18 significant digits. from_chars takes no leading
  // '+', so it is stepped over.
  auto result = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, 17);
  const std::string_view s(text, static_cast<std::size_t>(result.ptr - text));
  const auto e = s.find('e');
  digits.assign(1, s[0]);
  digits.append(s.substr(2, e - 2));
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
}

}  // namespace

std::string FormatPressure(double value) {
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);
  std::string digits;
  int exponent = 0;

  // The third digit rounds half up, and a carry out of 99 gives 10 one power higher. 2^130 has
  // digits 136…, so 13 becomes 14 and the text is " 1.4E+0039", led by a space.
  if (magnitude >= 1e36) {
    EighteenDigits(magnitude, digits, exponent);
    std::string kept = digits.substr(0, 2);
    if (digits[2] >= '5' && IncrementDigits(kept)) {
      kept = "10";
      ++exponent;
    }
    char tail[8];
    std::snprintf(tail, sizeof tail, "%04d", exponent);
    return std::string(1, negative ? '-' : ' ') + kept[0] + '.' + kept[1] + "E+" + tail;
  }

  std::string whole;
  std::string fraction;
  if (magnitude < 10) {
    // Counted from the units digit: seventeen decimals.
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::fixed, 17);
    const std::string_view s(text, static_cast<std::size_t>(result.ptr - text));
    const auto point = s.find('.');
    whole = s.substr(0, point);
    fraction = s.substr(point + 1);
  } else {
    // The whole part has exponent+1 digits, padded with zeros past 18. 101325.125 gives whole
    // 101325 and fraction 125…, and the 5 rounds 10132512 up to 101325.13.
    EighteenDigits(magnitude, digits, exponent);
    const auto wholeDigits = static_cast<std::size_t>(exponent) + 1;
    if (wholeDigits >= digits.size()) {
      whole = digits + std::string(wholeDigits - digits.size(), '0');
    } else {
      whole = digits.substr(0, wholeDigits);
      fraction = digits.substr(wholeDigits);
    }
  }
  fraction.resize(std::max<std::size_t>(fraction.size(), 3), '0');
  std::string kept = whole + fraction.substr(0, 2);
  if (fraction[2] >= '5' && IncrementDigits(kept)) kept.insert(kept.begin(), '1');
  std::string out = negative ? "-" : "";
  out.append(kept, 0, kept.size() - 2);
  out += '.';
  out.append(kept, kept.size() - 2, 2);
  return out;
}

std::string FormatInterval(std::uint8_t halfSeconds) {
  return std::to_string(halfSeconds / 2) + (halfSeconds % 2 != 0 ? ".5" : ".0");
}

}  // namespace FlightLog
