// The host for Windows: wide file API handles, drive letters through
// GetDriveTypeW, files written under a hidden name beside their own and moved
// into place written through, and the whole MS-DOS attribute word and packed
// local time set after the data is closed.
#include <windows.h>

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "platform/console_windows.h"
#include "platform/conventions.h"
#include "platform/dos_time.h"
#include "platform/drive_letters.h"
#include "platform/hidden_name.h"
#include "platform/platform.h"
#include "platform/stop_windows.h"
#include "platform/wide_windows.h"

namespace meldry {
namespace {

// The bits of the attribute word that a file can carry: read-only, hidden,
// system and archive. Directory (0x10) and volume label (0x08) name other
// kinds of entry and are dropped.
inline constexpr std::uint16_t file_attribute_bits = 0x27;

// ReadFile and WriteFile take a 32-bit count.
inline constexpr std::size_t largest_transfer = std::size_t{1} << 30;

std::optional<FileId> id_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Owns one handle.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { close_now(); }
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close_now();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  // False when the host reports that the close failed; the handle is gone
  // either way.
  bool close_now() {
    const bool closed = handle_ == INVALID_HANDLE_VALUE || CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

// Opens `path` (UTF-8) with CreateFileW; INVALID_HANDLE_VALUE when it cannot,
// also when the path is no valid UTF-8.
HANDLE open_path(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                 DWORD flags) {
  const auto wide = to_wide(path);
  if (!wide || wide->empty()) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide->c_str(), access, share, nullptr, disposition, flags, nullptr);
}

class WindowsInput final : public InputFile {
 public:
  explicit WindowsInput(HANDLE handle) : handle_(handle) {}

  std::int64_t read(std::span<std::byte> buffer) override {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const auto want = static_cast<DWORD>(std::min(buffer.size() - done, largest_transfer));
      DWORD got = 0;
      if (!ReadFile(handle_.get(), buffer.data() + done, want, &got, nullptr)) return -1;
      if (got == 0) break;
      done += got;
    }
    return static_cast<std::int64_t>(done);
  }

  bool seek(std::int64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(handle_.get(), to, nullptr, FILE_BEGIN) != 0;
  }

  std::optional<FileId> id() const override { return id_of(handle_.get()); }

  // The modification time in the local time that held on its date, as the
  // restore takes it back.
  std::optional<FileFacts> facts() const override {
    BY_HANDLE_FILE_INFORMATION info{};
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    if (!GetFileInformationByHandle(handle_.get(), &info) ||
        !FileTimeToSystemTime(&info.ftLastWriteTime, &universal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
      return std::nullopt;
    FileFacts facts;
    facts.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    facts.attributes = static_cast<std::uint16_t>(info.dwFileAttributes & file_attribute_bits);
    facts.modified = {local.wYear, local.wMonth,  local.wDay,
                      local.wHour, local.wMinute, local.wSecond};
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(handle_.get(), FileBasicInfo, &basic, sizeof basic))
      facts.stamp = static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart) * 31 +
                    static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
    return facts;
  }

 private:
  Handle handle_;
};

// The packed date and time, taken as local time under the daylight-saving
// rule that holds on that date, as a file time; nullopt when they name no
// real moment.
std::optional<FILETIME> file_time_of(std::uint16_t file_date, std::uint16_t file_time) {
  const auto civil = decode_dos_date_time(file_date, file_time);
  if (!civil) return std::nullopt;
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(civil->year);
  local.wMonth = static_cast<WORD>(civil->month);
  local.wDay = static_cast<WORD>(civil->day);
  local.wHour = static_cast<WORD>(civil->hour);
  local.wMinute = static_cast<WORD>(civil->minute);
  local.wSecond = static_cast<WORD>(civil->second);
  SYSTEMTIME universal{};
  FILETIME when{};
  // LocalFileTimeToFileTime would apply today's offset: an hour off for a
  // summer date restored in winter.
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal) ||
      !SystemTimeToFileTime(&universal, &when))
    return std::nullopt;
  return when;
}

// Opens what holds `path` itself, never what a reparse point there leads to,
// only to look at it; a directory opens too.
HANDLE open_entry(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The name a file is stored under in its directory, its long name in the
// case it was given; empty when the system cannot say.
std::wstring stored_name_of(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0) return L"";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(length + 1);
  }
  return path.substr(path.find_last_of(L"\\/") + 1);
}

enum class NameHolder {
  none,         // the name is free
  replaceable,  // a disk file the user may replace, stored under this very name
  other,        // anything else, which is left alone
};

// What holds `path`, whose last part is `name`. Besides what cannot be
// replaced (a directory, a reparse point such as a link, a device, a
// read-only file, a file the user may not delete), a file that the name
// reaches only as its 8.3 alias, in another case or without trailing dots
// and blanks counts as other: it is another file than the one named.
NameHolder holder_of(const std::wstring& path, const std::wstring& name) {
  const Handle entry(open_entry(path, FILE_READ_ATTRIBUTES | DELETE));
  if (entry.get() == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_FILE_NOT_FOUND ? NameHolder::none : NameHolder::other;
  BY_HANDLE_FILE_INFORMATION info{};
  constexpr DWORD never =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
  if (!GetFileInformationByHandle(entry.get(), &info) || (info.dwFileAttributes & never) != 0 ||
      GetFileType(entry.get()) != FILE_TYPE_DISK || stored_name_of(entry.get()) != name)
    return NameHolder::other;
  return NameHolder::replaceable;
}

// `name` as a Windows file system matches it: in any case, without trailing
// dots and blanks.
std::wstring folded(std::wstring name) {
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  if (!name.empty()) CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  return name;
}

// The process and the clock, for hidden_name.
std::uint64_t name_seed() { return std::uint64_t{GetCurrentProcessId()} << 32 ^ GetTickCount64(); }

NameResult move_error() {
  switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return NameResult::held;
    case ERROR_ACCESS_DENIED:
      return NameResult::refused;
    default:
      return NameResult::failed;
  }
}

// Moves the entry at `path` to a free hidden name of the run in
// `directory` (its path, with the separator), written through to the disk.
// The hidden path, or nullopt when it cannot be moved.
std::optional<std::wstring> move_aside(const std::wstring& directory, const std::wstring& path) {
  const std::uint64_t seed = name_seed();
  for (int attempt = 0; attempt < hidden_name_attempts; ++attempt) {
    std::wstring hidden = directory + *to_wide(hidden_name(seed, attempt));
    if (MoveFileExW(path.c_str(), hidden.c_str(), MOVEFILE_WRITE_THROUGH)) return hidden;
    if (move_error() != NameResult::held) return std::nullopt;
  }
  return std::nullopt;
}

// Deletes the entry at `path` itself, a link and not what it leads to.
bool delete_entry(const std::wstring& path) {
  const Handle entry(open_entry(path, FILE_READ_ATTRIBUTES | DELETE));
  FILE_DISPOSITION_INFO gone{TRUE};
  return entry.get() != INVALID_HANDLE_VALUE &&
         SetFileInformationByHandle(entry.get(), FileDispositionInfo, &gone, sizeof gone);
}

// A file written under a hidden name beside the one it is to take. A
// handle cannot be renamed while it is open without shared deletion, so
// every handle is closed before a move.
class WindowsFile final : public OutputFile {
 public:
  WindowsFile(std::wstring hidden, HANDLE data) : hidden_(std::move(hidden)), data_(data) {}

  ~WindowsFile() override {
    if (named_) return;
    data_.close_now();
    meta_.close_now();
    SetFileAttributesW(hidden_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(hidden_.c_str());
  }

  std::size_t write(std::span<const std::byte> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      const auto want = static_cast<DWORD>(std::min(data.size() - done, largest_transfer));
      DWORD put = 0;
      if (!WriteFile(data_.get(), data.data() + done, want, &put, nullptr) || put == 0) break;
      done += put;
    }
    return done;
  }

  bool close() override {
    if (data_.get() != INVALID_HANDLE_VALUE) id_ = id_of(data_.get());
    return data_.close_now();
  }

  // Through a handle opened anew for it, and the time last, so no later
  // write moves it; the handle stays open for the flush.
  void set_metadata(std::uint16_t attributes, std::uint16_t file_date,
                    std::uint16_t file_time) override {
    if (!open_meta()) return;
    FILE_BASIC_INFO info{};  // a zero time leaves that time as it is
    if (const auto when = file_time_of(file_date, file_time)) {
      info.LastWriteTime.LowPart = when->dwLowDateTime;
      info.LastWriteTime.HighPart = static_cast<LONG>(when->dwHighDateTime);
    }
    // No bits at all is spelt "normal": zero would leave the archive bit that
    // the writes set.
    const DWORD bits = attributes & file_attribute_bits;
    // The other bits go first, while the file may still be written: a host
    // that keeps them beside the file (Wine, in an extended attribute) can
    // no longer store them for an ordinary user once it is read-only.
    if ((bits & FILE_ATTRIBUTE_READONLY) != 0 && bits != FILE_ATTRIBUTE_READONLY) {
      info.FileAttributes = bits & ~DWORD{FILE_ATTRIBUTE_READONLY};
      SetFileInformationByHandle(meta_.get(), FileBasicInfo, &info, sizeof info);
    }
    info.FileAttributes = bits != 0 ? bits : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(meta_.get(), FileBasicInfo, &info, sizeof info);
  }

  // FlushFileBuffers writes out every buffer of the file, whichever handle
  // filled it: a closed file is flushed through a handle opened anew.
  bool flush() override {
    if (data_.get() != INVALID_HANDLE_VALUE) return FlushFileBuffers(data_.get()) != 0;
    return open_meta() && FlushFileBuffers(meta_.get()) != 0;
  }

  std::optional<FileId> id() const override {
    return data_.get() != INVALID_HANDLE_VALUE ? id_of(data_.get()) : id_;
  }

  // Closes every handle but leaves the file under its hidden name, which
  // the destructor then keeps. The size it holds; nullopt when a close
  // fails or the size cannot be read.
  std::optional<std::uint64_t> put_down() {
    LARGE_INTEGER size{};
    if (data_.get() == INVALID_HANDLE_VALUE || !GetFileSizeEx(data_.get(), &size))
      return std::nullopt;
    meta_.close_now();
    named_ = true;
    if (data_.close_now()) return static_cast<std::uint64_t>(size.QuadPart);
    named_ = false;  // the data may be lost: the hidden file goes with the object
    return std::nullopt;
  }

  bool open() const { return data_.get() != INVALID_HANDLE_VALUE; }

  const std::wstring& hidden() const { return hidden_; }

  // Moves the file to `target`, written through to the disk.
  NameResult move_to(const std::wstring& target, DWORD flags) {
    data_.close_now();
    meta_.close_now();
    if (!MoveFileExW(hidden_.c_str(), target.c_str(), flags | MOVEFILE_WRITE_THROUGH))
      return move_error();
    named_ = true;
    return NameResult::done;
  }

 private:
  // Opens the closed file again, for its metadata and its flush.
  bool open_meta() {
    if (meta_.get() == INVALID_HANDLE_VALUE)
      meta_ = Handle(CreateFileW(hidden_.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    return meta_.get() != INVALID_HANDLE_VALUE;
  }

  std::wstring hidden_;  // the directory's path and the hidden name
  Handle data_;
  Handle meta_{INVALID_HANDLE_VALUE};  // opened for the metadata and the flush
  bool named_ = false;
  std::optional<FileId> id_;  // once the data is closed
};

// An older file moved to a hidden name of the run, its own name free: a
// move keeps it on every Windows file system, which not all have hard links.
class WindowsKept final : public KeptFile {
 public:
  WindowsKept(std::wstring path, std::wstring hidden)
      : path_(std::move(path)), hidden_(std::move(hidden)) {}
  ~WindowsKept() override {
    if (!hidden_.empty()) put_back();
  }

  bool put_back() override {
    if (!MoveFileExW(hidden_.c_str(), path_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return false;
    hidden_.clear();
    return true;
  }

  bool drop() override {
    if (!delete_entry(hidden_)) return false;
    hidden_.clear();
    return true;
  }

 private:
  std::wstring path_;    // the file's own name, with the directory's path
  std::wstring hidden_;  // the same for its hidden name; empty once put back or dropped
};

// The directory is held without sharing its deletion, so it can be neither
// renamed nor removed while the run goes on.
class WindowsDirectory final : public OutputDirectory {
 public:
  WindowsDirectory(Handle held, std::wstring path)
      : held_(std::move(held)), path_(std::move(path)) {}

  std::unique_ptr<OutputFile> create_aside(const std::string&) override {
    const std::uint64_t seed = name_seed();
    for (int attempt = 0; attempt < hidden_name_attempts; ++attempt) {
      std::wstring path = path_ + *to_wide(hidden_name(seed, attempt));
      const HANDLE data = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (data != INVALID_HANDLE_VALUE) return std::make_unique<WindowsFile>(std::move(path), data);
      if (GetLastError() != ERROR_FILE_EXISTS) return nullptr;
    }
    return nullptr;
  }

  std::optional<PutDown> put_down(std::unique_ptr<OutputFile>& file) override {
    auto& windows = static_cast<WindowsFile&>(*file);
    if (!windows.open()) return std::nullopt;
    const auto size = windows.put_down();
    std::string hidden = to_utf8(std::wstring_view(windows.hidden()).substr(path_.size()));
    file.reset();
    if (!size) return std::nullopt;
    return PutDown{std::move(hidden), *size};
  }

  std::unique_ptr<OutputFile> take_up(const PutDown& left) override {
    const auto wide = to_wide(left.hidden);
    if (!wide) return nullptr;
    std::wstring path = path_ + *wide;
    const HANDLE data = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (data == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(data, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        ((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow) != left.size ||
        !SetFilePointerEx(data, LARGE_INTEGER{}, nullptr, FILE_END)) {
      CloseHandle(data);  // not through a WindowsFile, which would delete what it holds
      return nullptr;
    }
    return std::make_unique<WindowsFile>(std::move(path), data);  // writing goes on at the end
  }

  Entry entry(const std::string& name) override {
    const auto wide = to_wide(name);
    if (!wide || wide->empty()) return {EntryKind::other, false, std::nullopt};
    const Handle entry(open_entry(path_ + *wide, FILE_READ_ATTRIBUTES));
    if (entry.get() == INVALID_HANDLE_VALUE)
      return {GetLastError() == ERROR_FILE_NOT_FOUND ? EntryKind::none : EntryKind::other, false,
              std::nullopt};
    BY_HANDLE_FILE_INFORMATION info{};
    constexpr DWORD not_a_file = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (!GetFileInformationByHandle(entry.get(), &info) ||
        (info.dwFileAttributes & not_a_file) != 0 || GetFileType(entry.get()) != FILE_TYPE_DISK)
      return {EntryKind::other, false, id_of(entry.get())};
    return {EntryKind::regular, holder_of(path_ + *wide, *wide) == NameHolder::replaceable,
            id_of(entry.get())};
  }

  bool takes_name(const std::string& name) override {
    auto wide = to_wide(name);
    if (!wide || wide->empty()) return false;
    (*wide)[0] = (*wide)[0] == L'.' ? L'_' : L'.';
    const Handle probe(CreateFileW((path_ + *wide).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (probe.get() != INVALID_HANDLE_VALUE) return true;
    // Wine answers a name too long for the file system beneath it with "not
    // found": in a directory held open, that is a name it cannot make.
    switch (GetLastError()) {
      case ERROR_INVALID_NAME:
      case ERROR_FILENAME_EXCED_RANGE:
      case ERROR_BUFFER_OVERFLOW:
      case ERROR_BAD_PATHNAME:
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return false;
      default:
        return true;
    }
  }

  NameResult link_new(OutputFile& file, const std::string& name) override {
    const auto wide = to_wide(name);
    if (!wide) return NameResult::failed;
    return static_cast<WindowsFile&>(file).move_to(path_ + *wide, 0);
  }

  NameResult rename_over(OutputFile& file, const std::string& name) override {
    const auto wide = to_wide(name);
    if (!wide) return NameResult::failed;
    return static_cast<WindowsFile&>(file).move_to(path_ + *wide, MOVEFILE_REPLACE_EXISTING);
  }

  // Windows has no flush of a directory, and only a move can be written
  // through: the name goes by a move to a hidden name, which is then
  // deleted (a power cut may leave that hidden file, never the name). A
  // file that cannot be deleted takes its name back.
  bool remove(const std::string& name) override {
    const auto wide = to_wide(name);
    if (!wide) return false;
    const std::wstring path = path_ + *wide;
    const auto hidden = move_aside(path_, path);
    if (!hidden) return false;
    if (delete_entry(*hidden)) return true;
    MoveFileExW(hidden->c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
    return false;
  }

  std::unique_ptr<KeptFile> keep_aside(const std::string& name) override {
    if (entry(name).kind != EntryKind::regular) return nullptr;
    std::wstring path = path_ + *to_wide(name);
    auto hidden = move_aside(path_, path);
    if (!hidden) return nullptr;
    return std::make_unique<WindowsKept>(std::move(path), std::move(*hidden));
  }

  // Every move was written through, removals included.
  bool flush() override { return true; }

  // Each file was flushed and each move written through: nothing of this
  // run waits in a buffer of the volume.
  bool sync_file_system() override { return true; }

  // NTFS keeps a file's index for the file's life; FAT's index is where
  // its entry lies, and others are not known well enough to trust.
  bool identity_vouches(const FileId& id) override {
    if (!vouching_known_) {
      vouching_known_ = true;
      DWORD serial = 0;
      wchar_t kind[MAX_PATH + 1] = {};
      if (GetVolumeInformationByHandleW(held_.get(), nullptr, 0, &serial, nullptr, nullptr, kind,
                                        MAX_PATH + 1) &&
          std::wstring_view(kind) == L"NTFS")
        vouching_ = serial;
    }
    return vouching_ && id.volume == *vouching_;
  }

  bool reaches(const std::string& path, const std::string& name) override {
    const auto wide_name = to_wide(name);
    if (!wide_name) return false;
    const Handle target(open_entry(path_ + *wide_name, FILE_READ_ATTRIBUTES));
    if (target.get() == INVALID_HANDLE_VALUE) return false;
    const auto wide = to_wide(path);
    if (!wide) return false;
    const Handle other(open_entry(*wide, FILE_READ_ATTRIBUTES));
    if (other.get() != INVALID_HANDLE_VALUE && same_file(id_of(target.get()), id_of(other.get())))
      return true;
    // Every Windows file system folds case: the same name in the same
    // directory is the same entry, whatever the identities say.
    const auto cut = wide->find_last_of(L"\\/:");
    const std::wstring parent = cut == std::wstring::npos ? L"." : wide->substr(0, cut + 1);
    const std::wstring leaf = cut == std::wstring::npos ? *wide : wide->substr(cut + 1);
    const Handle parent_entry(open_entry(parent, FILE_READ_ATTRIBUTES));
    return parent_entry.get() != INVALID_HANDLE_VALUE &&
           same_file(id_of(parent_entry.get()), id_of(held_.get())) &&
           folded(leaf) == folded(*wide_name);
  }

 private:
  Handle held_;
  std::wstring path_;  // ends in a separator, or is a drive alone
  // The volume whose identities vouch, once asked: nullopt when none does.
  std::optional<std::uint64_t> vouching_;
  bool vouching_known_ = false;
};

// The drive services: the current directory's drive and GetDriveTypeW.
class WindowsDrives final : public DriveLetters {
 public:
  int current_drive() override {
    wchar_t directory[MAX_PATH + 1];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, directory);
    if (length < 2 || length > MAX_PATH || directory[1] != L':') return 0;
    const wchar_t letter = directory[0];
    if (letter >= L'a' && letter <= L'z') return letter - L'a' + 1;
    if (letter >= L'A' && letter <= L'Z') return letter - L'A' + 1;
    return 0;
  }

  std::uint16_t removable_media_query(int drive) override {
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + drive - 1), L':', L'\\', L'\0'};
    switch (GetDriveTypeW(root)) {
      case DRIVE_REMOVABLE:
        return media_removable;
      case DRIVE_NO_ROOT_DIR:
        return media_invalid_drive;
      default:
        return media_fixed;
    }
  }
};

class WindowsHost final : public Host {
 public:
  WindowsHost() : oem_page_(oem_code_page()) {
    // An empty floppy drive is then a failed open that the prompts handle,
    // never a system dialog that waits for someone to click it away.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // A standard handle that names nothing here (the parent closed it, or did
    // not let it be inherited) is forgotten: the value could be given to a
    // piece or to the output later, and messages or keys would then reach it.
    // GetFileType also knows the console handles of older systems.
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      const HANDLE handle = GetStdHandle(which);
      if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
      SetLastError(NO_ERROR);
      if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
        SetStdHandle(which, nullptr);
    }
  }

  // Names are read in the OEM code page, as a DOS program here wrote them.
  HostConventions conventions() const override {
    HostConventions spelling = dos_conventions;
    spelling.code_page = oem_page_;
    return spelling;
  }

  void print(std::string_view text) override { write_text(GetStdHandle(STD_OUTPUT_HANDLE), text); }

  bool prints_to_terminal() override {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  }

  KeyPress read_key() override { return read_key_from(GetStdHandle(STD_INPUT_HANDLE)); }

  std::unique_ptr<InputFile> open_input(const std::string& path) override {
    const HANDLE handle = open_path(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    auto file = std::make_unique<WindowsInput>(handle);
    // A device or a pipe under a piece's name is no piece.
    if (GetFileType(handle) != FILE_TYPE_DISK) return nullptr;
    return file;
  }

  OpenFault open_fault(const std::string& path) override {
    const auto wide = to_wide(path);
    if (!wide) return OpenFault::missing;
    const DWORD attributes = GetFileAttributesW(wide->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return OpenFault::directory;
    const Handle handle(
        open_path(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0));
    if (handle.get() == INVALID_HANDLE_VALUE) {
      switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
          return OpenFault::missing;
        case ERROR_DIRECTORY:
          return OpenFault::not_a_directory;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
          return OpenFault::no_permission;
        default:
          return OpenFault::other;
      }
    }
    return GetFileType(handle.get()) == FILE_TYPE_DISK ? OpenFault::none : OpenFault::not_regular;
  }

  std::unique_ptr<OutputDirectory> open_directory(const std::string& directory) override {
    const auto wide = to_wide(directory);
    if (!wide || wide->empty()) return nullptr;
    Handle held(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (held.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(held.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return nullptr;
    return std::make_unique<WindowsDirectory>(std::move(held), *wide);
  }

  std::optional<FileId> file_id(const std::string& path) override {
    // Backup semantics let a directory be opened too, as stat would.
    const Handle handle(open_path(path, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (handle.get() == INVALID_HANDLE_VALUE) return std::nullopt;
    return id_of(handle.get());
  }

  DriveClass classify_medium(const std::string& path) override {
    return classify_by_drive_letter(path, drives_);
  }

  std::optional<std::uint64_t> free_bytes(const std::string& directory) override {
    const auto wide = to_wide(directory.empty() ? "." : directory);
    ULARGE_INTEGER available{};
    if (!wide || !GetDiskFreeSpaceExW(wide->c_str(), &available, nullptr, nullptr))
      return std::nullopt;
    return available.QuadPart;
  }

  std::optional<std::vector<std::string>> list_directory(const std::string& directory) override {
    const auto pattern = to_wide(directory + "*");
    if (!pattern) return std::nullopt;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern->c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
      return std::nullopt;
    }
    std::vector<std::string> names;
    do {
      const std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(to_utf8(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
  }

  unsigned worker_threads() override {
    return std::clamp(std::thread::hardware_concurrency(), 1u, max_worker_threads);
  }

  std::unique_ptr<StopWatch> watch_for_stop() override { return watch_console_for_stop(); }

 private:
  std::array<char32_t, 128> oem_page_;
  WindowsDrives drives_;
};

}  // namespace

std::unique_ptr<Host> make_host() { return std::make_unique<WindowsHost>(); }

}  // namespace meldry
