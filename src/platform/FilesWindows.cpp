#include <windows.h>

#include <cwchar>
#include <utility>

#include "platform/FilesShared.h"
#include "platform/Utf16.h"
#include "platform/WindowsShared.h"

namespace Platform {

namespace Detail {

int RuntimeMeaning(long error, bool) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return FileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME:
      return InvalidFilename;
    case ERROR_TOO_MANY_OPEN_FILES:
      return TooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
      return FileAccessDenied;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return DiskFull;
    default:
      return 0;
  }
}

std::string SystemDescription(long error) {
  wchar_t* words = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  if (n == 0 || words == nullptr) return {};
  std::wstring text(words, n);
  ::LocalFree(words);
  // The system ends its sentences with a full stop and a line break.
  while (!text.empty() &&
         (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  return Narrow(text);
}

}  // namespace Detail

using namespace Detail;

namespace {

HANDLE Native(NativeFile file) { return reinterpret_cast<HANDLE>(file); }

long CloseHandleOf(NativeFile file) {
  return ::CloseHandle(Native(file)) ? 0 : static_cast<long>(::GetLastError());
}

long FlushHandle(NativeFile file) {
  return ::FlushFileBuffers(Native(file)) ? 0 : static_cast<long>(::GetLastError());
}

[[noreturn]] void FailLast() { Fail(static_cast<long>(::GetLastError())); }

// All n bytes; a stop signal ends it before each piece unless `whole`.
void WriteAll(HANDLE h, const char* data, std::size_t n, bool whole = false, bool* reached = nullptr) {
  while (n > 0) {
    if (!whole) ThrowIfStopped();
    const DWORD chunk = static_cast<DWORD>(std::min(n, Piece));
    DWORD written = 0;
    if (!::WriteFile(h, data, chunk, &written, nullptr)) FailLast();
    // A device that takes nothing is as full as a disk can be.
    if (written == 0) Fail(ERROR_DISK_FULL);
    if (reached) *reached = true;
    data += written;
    n -= written;
  }
}

std::uint64_t SizeOf(HANDLE h) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) FailLast();
  return static_cast<std::uint64_t>(size.QuadPart);
}

void SetEnd(HANDLE h, std::uint64_t at) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(at);
  if (!::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) FailLast();
}

void Rewind(HANDLE h) {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) FailLast();
}

// Whether the volume that holds the open file has room for `size` new bytes
// beside all it holds now. Setting the end of a file holds nothing (Wine
// makes it sparse, as a sparse or compressed NTFS file is), and a file
// written over may need new room for every cluster (compressed, sparse,
// copy-on-write below Wine): so the whole new content must fit in what is
// free, rounded to clusters, with some clusters more for the file system's
// own records. False also where the system cannot say. `named` is the
// file's name as given, for where the system cannot say where the open
// file lies (Wine past MAX_PATH).
bool RoomFor(HANDLE h, const std::wstring& named, std::uint64_t size) {
  std::wstring path = FinalPath(h);
  if (path.empty()) path = named;
  if (path.empty()) return false;
  std::wstring root(path.size() + 1, L'\0');
  if (!::GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) return false;
  root.resize(std::wcslen(root.c_str()));
  ULARGE_INTEGER available{}, total{}, all{};
  if (!::GetDiskFreeSpaceExW(root.c_str(), &available, &total, &all)) return false;
  DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
  std::uint64_t cluster = 4096;
  if (::GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &freeClusters, &clusters) && sectors * bytes > 0)
    cluster = std::uint64_t{sectors} * bytes;
  const std::uint64_t needed = (size + cluster - 1) / cluster * cluster + 16 * cluster;
  return available.QuadPart >= needed;
}

// The attributes that a replacement would not carry over on its own.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY |
                                 FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

HANDLE MakeTemporary(const std::wstring& folder, const std::string& name, std::wstring& temp) {
  for (int attempt = 0;; ++attempt) {
    temp = folder + Widen(TemporaryName(name));
    const HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE | GENERIC_READ, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD error = ::GetLastError();
    temp.clear();
    if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt < 100) continue;
    ::SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
}

// Opened for nothing but a look: every sharing allowed, folders too.
HANDLE OpenForLook(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::optional<FileId> IdOfPath(const std::wstring& path) {
  const HANDLE h = OpenForLook(path);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  const auto id = IdOf(h);
  ::CloseHandle(h);
  return id;
}

// The name in `folder` that is the file, or none: the file system says
// which names are one file, so every name there is asked.
std::optional<std::wstring> NameIn(const std::string& utf8, const std::optional<FileId>& file) {
  if (utf8.empty() || !file) return std::nullopt;
  const std::wstring folder = SystemPath(utf8);
  const auto in = IdOfPath(folder);
  if (!in || in->first != file->first || *in == *file) return std::nullopt;
  WIN32_FIND_DATAW found{};
  const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::wstring> name;
  do {
    const std::wstring entry = found.cFileName;
    if (entry != L"." && entry != L".." && IdOfPath(folder + L"\\" + entry) == file) name = entry;
  } while (!name && ::FindNextFileW(find, &found));
  ::FindClose(find);
  return name;
}

// A new name goes into the folder the system finds for it.
bool MadeIn(const std::wstring& path, const std::string& folder) {
  const auto separator = path.find_last_of(L"\\/");
  if (folder.empty() || separator == std::wstring::npos) return false;
  const auto place = IdOfPath(path.substr(0, separator + 1));
  return place && place == IdOfPath(SystemPath(folder));
}

enum class Way { Stream, StandardOutput, Through, New, Replace, InPlace };

}  // namespace

long (*CloseNativeFile)(NativeFile) = CloseHandleOf;
long (*SyncNativeFile)(NativeFile) = FlushHandle;

void StandardOutputSink::Write(const char* data, std::size_t n) {
  WriteAll(::GetStdHandle(STD_OUTPUT_HANDLE), data, n, false, &reached_);
}

struct FileSink::State {
  FileOptions options;
  Way way = Way::Stream;
  HANDLE h = INVALID_HANDLE_VALUE;  // what is written: the file opened, or the temporary
  std::wstring path;                // the file's real path, or the new name's whole path
  std::wstring named;               // the whole path as given
  std::wstring temp;
  DWORD attributes = 0;
  Spool spool;
  bool done = false;
  bool reached = false;

  ~State() {
    if (h != INVALID_HANDLE_VALUE && way != Way::StandardOutput)
      CloseNativeFile(reinterpret_cast<NativeFile>(h));
    if (way == Way::Through && !done) ::DeleteFileW(path.c_str());
    if (!temp.empty()) ::DeleteFileW(temp.c_str());
  }

  void Sync() {
    if (!options.durable) return;
    if (const long error = SyncNativeFile(reinterpret_cast<NativeFile>(h)); error != 0) Fail(error);
  }

  void Close() {
    const HANDLE file = h;
    h = INVALID_HANDLE_VALUE;
    if (const long error = CloseNativeFile(reinterpret_cast<NativeFile>(file)); error != 0) Fail(error);
  }

  // The new content into the open file: first the room for it, then the
  // bytes from the start, then the end where they end. Where the room is
  // not sure, refused before the first byte: the old content stays.
  template <typename Copy>
  void WriteInPlace(HANDLE into, std::uint64_t size, Copy&& copy) {
    if (!RoomFor(into, named, size)) Fail(ERROR_DISK_FULL);
    if (size > SizeOf(into)) SetEnd(into, size);
    Rewind(into);
    copy(into);
    SetEnd(into, size);
    if (options.durable && !::FlushFileBuffers(into)) FailLast();
  }

  void CommitInPlace() {
    WriteInPlace(h, spool.Size(), [this](HANDLE into) {
      spool.ForEach([into](const char* data, std::size_t n) { WriteAll(into, data, n, true); });
    });
    Close();
  }

  // Another program holds the file and will not let it be replaced: what
  // the temporary holds is written into it instead.
  void CopyTemporaryInto() {
    const HANDLE into = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (into == INVALID_HANDLE_VALUE) FailLast();
    const HANDLE from = ::CreateFileW(temp.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (from == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(into);
      Fail(static_cast<long>(error));
    }
    struct Closer {
      HANDLE a, b;
      ~Closer() {
        ::CloseHandle(a);
        ::CloseHandle(b);
      }
    } closer{into, from};
    WriteInPlace(into, SizeOf(from), [from](HANDLE to) {
      static char block[1 << 16];
      for (;;) {
        DWORD got = 0;
        if (!::ReadFile(from, block, sizeof block, &got, nullptr)) FailLast();
        if (got == 0) break;
        WriteAll(to, block, got, true);
      }
    });
  }

  // ReplaceFileW keeps the old file's security, streams and times; the old
  // content stays under a name of ours until the new one has the name.
  void CommitReplace() {
    Sync();
    Close();
    const auto separator = path.find_last_of(L'\\');
    const std::wstring backup =
        path.substr(0, separator + 1) + Widen(TemporaryName(Narrow(path.substr(separator + 1))));
    const auto there = [](const std::wstring& p) {
      return ::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
    };
    // Never the only copy of the old content.
    const auto dropBackup = [&] {
      if (there(path) && there(backup)) ::DeleteFileW(backup.c_str());
    };
    if (::ReplaceFileW(path.c_str(), temp.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                       nullptr)) {
      temp.clear();
      dropBackup();
      const DWORD now = ::GetFileAttributesW(path.c_str());
      if (now != INVALID_FILE_ATTRIBUTES && (now & KeptAttributes) != (attributes & KeptAttributes))
        ::SetFileAttributesW(path.c_str(), (now & ~KeptAttributes) | (attributes & KeptAttributes));
      return;
    }
    const DWORD error = ::GetLastError();
    if (!there(path) && there(backup)) {
      // The old file went to the backup's name, the new one not to its own.
      if (::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        temp.clear();
        ::DeleteFileW(backup.c_str());
        return;
      }
      const DWORD moved = ::GetLastError();
      ::MoveFileExW(backup.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
      Fail(static_cast<long>(moved));
    }
    dropBackup();
    switch (error) {
      case ERROR_UNABLE_TO_REMOVE_REPLACED:
      case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
      case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
      case ERROR_SHARING_VIOLATION:
      case ERROR_ACCESS_DENIED:
      case ERROR_LOCK_VIOLATION:
        // Held by a program that will not let it go: written in place.
        CopyTemporaryInto();
        return;
      default:
        Fail(static_cast<long>(error));
    }
  }

  void CommitNew() {
    Sync();
    Close();
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (options.replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(temp.c_str(), path.c_str(), flags)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) throw FileExists();
      Fail(static_cast<long>(error));
    }
    temp.clear();
  }
};

FileSink::FileSink(const std::string& utf8, FileOptions options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = options;
  const std::wstring path = SystemPath(utf8);
  s.named = path;
  // Longer than the system takes, whatever a file system here would say.
  if (path.size() >= 32767) Fail(ERROR_FILENAME_EXCED_RANGE);
  for (std::size_t from = 0, to; from < path.size(); from = to + 1) {
    to = std::min(path.find_first_of(L"\\/", from), path.size());
    if (to - from > 255) Fail(ERROR_FILENAME_EXCED_RANGE);
  }
  // The file behind standard output, however named: written there, as "-"
  // (also where the shell holds it so that it cannot be opened again).
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (const auto id = IdOf(out)) {
    const HANDLE look = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (look != INVALID_HANDLE_VALUE) {
      const bool same = IdOf(look) == id;
      ::CloseHandle(look);
      if (same) {
        if (NameIn(options.notInto, id)) throw InFolder();
        s.h = out;
        s.way = Way::StandardOutput;
        return;
      }
    }
  }
  // A device's name (NUL, CON, COM1, with any extension, in any folder) is
  // the device: the system says so by the full path it gives it. Written
  // there, nothing would be kept, and nothing would say so.
  if (NamesADevice(utf8)) throw FileFailure("a device, not a file");
  // Not emptied; a file that another program writes, or that is refused
  // to us, is refused as the system says.
  s.h = ::CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (s.h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) Fail(static_cast<long>(error));
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A link to nothing: the system makes what it leads to.
      if (!options.replace) throw FileExists();
      s.h = ::CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (s.h == INVALID_HANDLE_VALUE) FailLast();
      s.way = ::GetLastError() == ERROR_ALREADY_EXISTS ? Way::InPlace : Way::Through;
      s.path = FinalPath(s.h);
      if (s.path.empty()) s.way = Way::InPlace;
      // Where the system made it decides, whatever led there.
      if (NameIn(options.notInto, IdOf(s.h))) throw InFolder();
      return;
    }
    const auto separator = path.find_last_of(L'\\');
    if (separator == std::wstring::npos || separator + 1 == path.size()) Fail(ERROR_INVALID_NAME);
    if (MadeIn(path, options.notInto)) throw InFolder();
    s.path = path;
    s.h = MakeTemporary(path.substr(0, separator + 1), Narrow(path.substr(separator + 1)), s.temp);
    if (s.h == INVALID_HANDLE_VALUE) FailLast();
    s.way = Way::New;
    return;
  }
  if (!options.replace) throw FileExists();
  if (NameIn(options.notInto, IdOf(s.h))) throw InFolder();
  if (::GetFileType(s.h) != FILE_TYPE_DISK) {
    s.way = Way::Stream;
    return;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  s.way = Way::InPlace;
  if (!::GetFileInformationByHandle(s.h, &info)) return;
  // Refused as the system refuses it to anyone but an administrator.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) Fail(ERROR_ACCESS_DENIED);
  if (info.nNumberOfLinks != 1) return;
  s.attributes = info.dwFileAttributes;
  const std::wstring real = FinalPath(s.h);
  const auto separator = real.find_last_of(L'\\');
  if (separator == std::wstring::npos) return;
  const HANDLE temp =
      MakeTemporary(real.substr(0, separator + 1), Narrow(real.substr(separator + 1)), s.temp);
  if (temp == INVALID_HANDLE_VALUE) return;
  // Closed, so that the replacement may open it.
  ::CloseHandle(s.h);
  s.h = temp;
  s.path = real;
  s.way = Way::Replace;
}

// The system says so by the full path it gives it.
bool NamesADevice(const std::string& name) {
  return SystemPath(name).rfind(L"\\\\.\\", 0) == 0 && Widen(name).rfind(L"\\\\.\\", 0) != 0;
}

bool WritesInto(const std::string& name, const std::string& folder) {
  if (name == "-") return NameIn(folder, IdOf(::GetStdHandle(STD_OUTPUT_HANDLE))).has_value();
  const std::wstring path = SystemPath(name);
  if (const auto id = IdOfPath(path)) return NameIn(folder, id).has_value();
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return MadeIn(path, folder);
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  // A link that leads to nothing: the system alone knows where it makes the
  // file, and says so of the file made, which goes again at once.
  const HANDLE h =
      ::CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ours = ::GetLastError() != ERROR_ALREADY_EXISTS;
  const bool inside = NameIn(folder, IdOf(h)).has_value();
  const std::wstring made = ours ? FinalPath(h) : L"";
  ::CloseHandle(h);
  if (!made.empty()) ::DeleteFileW(made.c_str());
  return inside;
}

FileSink::~FileSink() = default;

void FileSink::Write(const char* data, std::size_t n) {
  State& s = *state_;
  if (s.done || s.h == INVALID_HANDLE_VALUE) Fail(ERROR_INVALID_HANDLE);
  if (s.way == Way::InPlace)
    s.spool.Append(data, n);
  else
    WriteAll(s.h, data, n, false,
             s.way == Way::Stream || s.way == Way::StandardOutput ? &s.reached : nullptr);
}

bool FileSink::Reached() const { return state_->reached; }

void FileSink::Commit() {
  State& s = *state_;
  if (s.done || s.h == INVALID_HANDLE_VALUE) return;
  switch (s.way) {
    case Way::StandardOutput:
      break;
    case Way::Stream:
      s.Close();
      break;
    case Way::Through:
      s.Sync();
      s.Close();
      break;
    case Way::InPlace:
      s.CommitInPlace();
      break;
    case Way::Replace:
      s.CommitReplace();
      break;
    case Way::New:
      s.CommitNew();
      break;
  }
  s.done = true;
}

struct NewFile::State {
  std::wstring path;
  HANDLE h = INVALID_HANDLE_VALUE;
  ~State() {
    if (h == INVALID_HANDLE_VALUE) return;
    ::CloseHandle(h);
    ::DeleteFileW(path.c_str());
  }
};

NewFile::NewFile(const std::string& utf8) : state_(std::make_unique<State>()) {
  state_->path = SystemPath(utf8);
  state_->h = ::CreateFileW(state_->path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (state_->h != INVALID_HANDLE_VALUE) return;
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) throw FileExists();
  Fail(static_cast<long>(error));
}

NewFile::~NewFile() = default;

void NewFile::Write(const char* data, std::size_t n) {
  if (state_->h == INVALID_HANDLE_VALUE) Fail(ERROR_INVALID_HANDLE);
  WriteAll(state_->h, data, n, true);
}

void NewFile::Commit() {
  State& s = *state_;
  if (s.h == INVALID_HANDLE_VALUE) Fail(ERROR_INVALID_HANDLE);
  if (const long error = SyncNativeFile(reinterpret_cast<NativeFile>(s.h)); error != 0) Fail(error);
  const HANDLE h = std::exchange(s.h, INVALID_HANDLE_VALUE);
  if (const long error = CloseNativeFile(reinterpret_cast<NativeFile>(h)); error != 0) {
    ::DeleteFileW(s.path.c_str());
    Fail(error);
  }
}

namespace {

// One read of the handle for ReadAll: the bytes read, 0 at the end (a pipe's
// writer gone is its end).
auto Reader(HANDLE h) {
  return [h](std::uint8_t* to, std::size_t n) -> std::size_t {
    DWORD got = 0;
    if (!::ReadFile(h, to, n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n), &got, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
      Fail(static_cast<long>(error), false);
    }
    return got;
  };
}

}  // namespace

FileRoom::FileRoom(std::size_t bytes) {
  // Large pages want a privilege users lack: pages as any.
  void* const block =
      bytes > 0 ? ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) : nullptr;
  // Without the room each file is read as by itself.
  if (block == nullptr) return;
  block_ = std::shared_ptr<std::uint8_t>(static_cast<std::uint8_t*>(block),
                                         [](std::uint8_t* b) { ::VirtualFree(b, 0, MEM_RELEASE); });
  size_ = bytes;
}

FileBytes ReadWholeFile(const std::string& path, std::size_t limit, FileRoom* room) {
  const HANDLE h = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail(static_cast<long>(::GetLastError()), false);
  struct Closer {
    HANDLE h;
    ~Closer() { ::CloseHandle(h); }
  } closer{h};
  std::optional<std::size_t> known;
  if (::GetFileType(h) == FILE_TYPE_DISK) known = static_cast<std::size_t>(SizeOf(h));
  if (known && *known <= limit)
    if (auto placed = ReadInto(room, Reader(h), *known)) return *placed;
  return ReadAll(Reader(h), known, limit);
}

long long LastWriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return static_cast<long long>((std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                data.ftLastWriteTime.dwLowDateTime);
}

FileBytes ReadRegularFile(const std::string& path, std::size_t limit) {
  const std::wstring name = SystemPath(path);
  // A device has no attributes: the open below tells what it is.
  if (const DWORD attributes = ::GetFileAttributesW(name.c_str());
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    throw FileFailure("a folder, not a file");
  const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail(static_cast<long>(::GetLastError()), false);
  struct Closer {
    HANDLE h;
    ~Closer() { ::CloseHandle(h); }
  } closer{h};
  if (const DWORD type = ::GetFileType(h); type != FILE_TYPE_DISK)
    throw FileFailure(type == FILE_TYPE_PIPE ? "a pipe, not a file" : "a device, not a file");
  return ReadAll(Reader(h), static_cast<std::size_t>(SizeOf(h)), limit);
}

}  // namespace Platform
