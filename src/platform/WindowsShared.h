#pragma once
// What the Windows files and paths share; not for use outside src/platform.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace Platform::Detail {

// The whole path the system is given for a UTF-8 name: made absolute, and
// in the \\?\ form where it would come near MAX_PATH, so that a long one
// and a temporary beside it reach the file or fail with a plain error.
std::wstring SystemPath(const std::string& utf8);

// The path of an open file or folder, in the \\?\ form: where the system
// found it, links followed. Empty where it cannot say.
std::wstring FinalPath(HANDLE h);

using FileId = std::pair<std::uint64_t, std::uint64_t>;
// A file on a disk by its volume and index; nothing for a pipe or a console.
std::optional<FileId> IdOf(HANDLE h);

}  // namespace Platform::Detail
