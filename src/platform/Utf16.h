#pragma once

#include <string>
#include <string_view>

// Text is UTF-8 inside the program and UTF-16 at the Windows API.
namespace Platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace Platform
