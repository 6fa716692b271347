#pragma once

#include <string>
#include <string_view>

// Text from outside (a file's name, a program's name, a chart's field) as
// this system shows it to a person: on a page, in a box, on a console.
namespace Text {

void AppendUtf8(std::string& out, char32_t c);
// The text as valid UTF-8: each maximal piece that is no character becomes
// U+FFFD, as Unicode recommends.
std::string ValidUtf8(std::string_view text);
// A name as the page and the console show it: valid UTF-8, with each
// control, line or paragraph separator, format character (the
// bidirectional controls among them) and default ignorable character,
// which could make it read as another name, as a visible "‹U+202E›".
std::string ShownText(std::string_view text);
// The same for the text report, which is Windows-1250: printable ASCII as
// it is, every other character as "\x8BU+010D\x9B" (its "‹U+010D›").
std::string ShownTextWindows1250(std::string_view text);

}  // namespace Text
