// The host for Windows: wide file API handles, drive letters through
// GetDriveTypeW, and the whole MS-DOS attribute word and packed local time
// set through the open output handle.
#include <windows.h>

#include <algorithm>
#include <array>
#include <new>

#include "platform/console_windows.h"
#include "platform/conventions.h"
#include "platform/dos_time.h"
#include "platform/drive_letters.h"
#include "platform/platform.h"
#include "platform/wide_windows.h"

namespace meldry {
namespace {

// The bits of the attribute word that a file can carry: read-only, hidden,
// system and archive. Directory (0x10) and volume label (0x08) name other
// kinds of entry and are dropped.
inline constexpr std::uint16_t file_attribute_bits = 0x27;

// ReadFile and WriteFile take a 32-bit count.
inline constexpr std::size_t largest_transfer = std::size_t{1} << 30;

FileId id_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return FileId{};
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Owns one handle.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { close_now(); }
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

  FileId id() const override { return id_of(handle_.get()); }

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

class WindowsOutput final : public OutputFile {
 public:
  explicit WindowsOutput(HANDLE handle) : handle_(handle) {}

  std::size_t write(std::span<const std::byte> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      const auto want = static_cast<DWORD>(std::min(data.size() - done, largest_transfer));
      DWORD put = 0;
      if (!WriteFile(handle_.get(), data.data() + done, want, &put, nullptr) || put == 0) break;
      done += put;
    }
    return done;
  }

  // Works on the open handle, so the path cannot be swapped in between, and
  // sets the time last, so no later write moves it.
  bool finish(std::uint16_t attributes, std::uint16_t file_date, std::uint16_t file_time) override {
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
      SetFileInformationByHandle(handle_.get(), FileBasicInfo, &info, sizeof info);
    }
    info.FileAttributes = bits != 0 ? bits : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(handle_.get(), FileBasicInfo, &info, sizeof info);
    return handle_.close_now();
  }

  FileId id() const override { return id_of(handle_.get()); }

 private:
  Handle handle_;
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

  std::unique_ptr<OutputFile> create_output(const std::string& path) override {
    // Replacing a hidden or system file works only when the create asks for
    // those bits again; finish sets the word that the pieces carry.
    DWORD keep = 0;
    if (const auto wide = to_wide(path)) {
      const DWORD existing = GetFileAttributesW(wide->c_str());
      if (existing != INVALID_FILE_ATTRIBUTES)
        keep = existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    }
    const HANDLE handle = open_path(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                                    keep != 0 ? keep : FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    auto file = std::make_unique<WindowsOutput>(handle);
    // Writing into a device would report success for data that went nowhere.
    if (GetFileType(handle) != FILE_TYPE_DISK) return nullptr;
    return file;
  }

  std::optional<FileId> file_id(const std::string& path) override {
    // Backup semantics let a directory be opened too, as stat would.
    const Handle handle(open_path(path, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (handle.get() == INVALID_HANDLE_VALUE) return std::nullopt;
    return id_of(handle.get());
  }

  DriveClass classify_input(const std::string& piece_name) override {
    return classify_by_drive_letter(piece_name, drives_);
  }

  std::unique_ptr<std::byte[]> allocate(std::size_t size) override {
    return std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[size]);
  }

 private:
  std::array<char32_t, 128> oem_page_;
  WindowsDrives drives_;
};

}  // namespace

std::unique_ptr<Host> make_host() { return std::make_unique<WindowsHost>(); }

}  // namespace meldry
