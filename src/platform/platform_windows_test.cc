// The Windows host's files: what may be opened and created, identity, offsets
// past 4 GiB, and the attribute word and local date a file is given.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/piece_writer.h"
#include "support/run_binary.h"

namespace meldry {
namespace {

namespace fs = std::filesystem;

std::wstring wide(const std::string& utf8) { return fs::u8path(utf8).wstring(); }

DWORD attributes_of(const std::string& path) { return GetFileAttributesW(wide(path).c_str()); }

// The file's last write time as local calendar time, under that date's rule.
SYSTEMTIME local_write_time(const std::string& path) {
  SYSTEMTIME local{};
  const HANDLE file = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME written{};
  SYSTEMTIME universal{};
  if (file != INVALID_HANDLE_VALUE && GetFileTime(file, nullptr, nullptr, &written) &&
      FileTimeToSystemTime(&written, &universal))
    SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local);
  CloseHandle(file);
  return local;
}

// Closes `file`, gives it the metadata, flushes it and names it `name` in
// `directory`, replacing a file there.
bool name_file(OutputDirectory& directory, OutputFile& file, const std::string& name,
               std::uint16_t attributes, std::uint16_t date, std::uint16_t time) {
  if (!file.close()) return false;
  file.set_metadata(attributes, date, time);
  if (!file.flush()) return false;
  const NameResult named = directory.entry(name).kind == EntryKind::none
                               ? directory.link_new(file, name)
                               : directory.rename_over(file, name);
  return named == NameResult::done && directory.flush();
}

const std::array<std::byte, 3> abc{std::byte{'a'}, std::byte{'b'}, std::byte{'c'}};

class WindowsHost : public ::testing::Test {
 protected:
  bool make(const std::string& name, std::uint16_t attributes, std::uint16_t date,
            std::uint16_t time) {
    auto directory = host->open_directory(folder);
    if (!directory) return false;
    auto out = directory->create_aside(name);
    return out && out->write(abc) == abc.size() &&
           name_file(*directory, *out, name, attributes, date, time);
  }

  std::unique_ptr<Host> host = make_host();
  testing::TempDir dir;
  const std::string folder = dir.path() + "\\";
};

TEST_F(WindowsHost, OnlyDiskFilesOpenAsPieces) {
  ASSERT_TRUE(testing::write_file(dir / "REPORT.0", testing::to_bytes("piece")));
  EXPECT_TRUE(host->open_input(dir / "REPORT.0"));
  EXPECT_FALSE(host->open_input(dir / "REPORT.1"));
  EXPECT_FALSE(host->open_input(dir.path()));
  for (const char* device : {"NUL", "CON", "AUX", "COM1", "nul.0", "A:NUL.0", "CONIN$"})
    EXPECT_FALSE(host->open_input(device)) << device;
  // A named pipe is no piece, whether a server waits on it or all its
  // instances are taken, and opening it never waits for one.
  const std::wstring pipe_name = L"\\\\.\\pipe\\meldry-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                         512, 512, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const std::string pipe_path = "\\\\.\\pipe\\meldry-" + std::to_string(GetCurrentProcessId());
  EXPECT_FALSE(host->open_input(pipe_path));
  EXPECT_FALSE(host->open_input(pipe_path));  // its one instance is taken
  CloseHandle(server);
  EXPECT_FALSE(host->open_input(""));
  EXPECT_FALSE(host->open_input(dir / "\xff.0"));  // no UTF-8
}

// Only a free name or a disk file the user may replace, stored under that
// very name, may take an output.
TEST_F(WindowsHost, OnlyADiskFileCanBeTheOutput) {
  ASSERT_TRUE(CreateDirectoryW(wide(dir / "SUB").c_str(), nullptr));
  ASSERT_TRUE(testing::write_file(dir / "RO", testing::to_bytes("kept")));
  ASSERT_TRUE(testing::write_file(dir / "RW", testing::to_bytes("kept")));
  ASSERT_TRUE(SetFileAttributesW(wide(dir / "RO").c_str(), FILE_ATTRIBUTE_READONLY));
  auto directory = host->open_directory(folder);
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory->entry("SUB").kind, EntryKind::other);
  EXPECT_EQ(directory->entry("RO").kind, EntryKind::regular);
  EXPECT_FALSE(directory->entry("RO").replaceable);
  EXPECT_TRUE(directory->entry("RW").replaceable);
  EXPECT_EQ(directory->entry("bad\xc3").kind, EntryKind::other);
  EXPECT_EQ(directory->entry("X").kind, EntryKind::none);
  EXPECT_FALSE(host->open_directory(folder + "missing\\"));
  EXPECT_FALSE(host->open_directory(""));
  EXPECT_FALSE(host->open_directory(dir / "RW"));
  EXPECT_TRUE(directory->create_aside("X"));
  EXPECT_EQ(testing::read_file(dir / "RO"), testing::to_bytes("kept"));
  SetFileAttributesW(wide(dir / "RO").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The file is written under a hidden name beside its own and takes it whole
// when renamed over a longer file, a hidden or a system one. Destroyed
// unnamed it leaves nothing; a free name it takes by a move that never
// replaces. Nothing else stays behind.
TEST_F(WindowsHost, TheOutputTakesItsNameWholeOrLeavesItAlone) {
  const testing::Bytes written(abc.begin(), abc.end());
  auto directory = host->open_directory(folder);
  ASSERT_TRUE(directory);
  for (const DWORD existing :
       {DWORD{FILE_ATTRIBUTE_NORMAL}, DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM}}) {
    SCOPED_TRACE(existing);
    ASSERT_TRUE(testing::write_file(dir / "OUT", testing::to_bytes("a longer older file")));
    ASSERT_TRUE(SetFileAttributesW(wide(dir / "OUT").c_str(), existing));
    {
      auto out = directory->create_aside("OUT");
      ASSERT_TRUE(out);
      ASSERT_EQ(out->write(abc), abc.size());
      EXPECT_EQ(testing::read_file(dir / "OUT"), testing::to_bytes("a longer older file"));
    }
    EXPECT_EQ(testing::read_file(dir / "OUT"), testing::to_bytes("a longer older file"));
    auto out = directory->create_aside("OUT");
    ASSERT_TRUE(out);
    ASSERT_EQ(out->write(abc), abc.size());
    EXPECT_FALSE(directory->reaches(dir / "ELSE", "OUT"));
    EXPECT_TRUE(directory->reaches(dir / "out", "OUT"));
    ASSERT_TRUE(out->close());
    EXPECT_EQ(directory->link_new(*out, "OUT"), NameResult::held);
    ASSERT_TRUE(name_file(*directory, *out, "OUT", 0x20, 0, 0));
    EXPECT_EQ(testing::read_file(dir / "OUT"), written);
    EXPECT_EQ(attributes_of(dir / "OUT") & 0x27, DWORD{FILE_ATTRIBUTE_ARCHIVE});
  }
  DeleteFileW(wide(dir / "OUT").c_str());
  {
    auto out = directory->create_aside("OUT");
    ASSERT_TRUE(out);
    ASSERT_EQ(out->write(abc), abc.size());
    ASSERT_TRUE(out->close());
    ASSERT_EQ(directory->link_new(*out, "OUT"), NameResult::done);
  }
  EXPECT_EQ(testing::read_file(dir / "OUT"), written);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::u8path(dir.path())))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"OUT"});
}

// A name that reaches a file only as its 8.3 alias, or in another case,
// names another file: that file is not to be replaced.
TEST_F(WindowsHost, AShortAliasNeverReplacesTheLongNamedFile) {
  const std::string long_name = "Report final version.txt";
  ASSERT_TRUE(testing::write_file(dir / long_name, testing::to_bytes("long")));
  wchar_t alias[MAX_PATH];
  const DWORD length = GetShortPathNameW(wide(dir / long_name).c_str(), alias, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::string short_name = fs::path(std::wstring(alias, length)).filename().string();
  ASSERT_NE(short_name, long_name);
  auto directory = host->open_directory(folder);
  ASSERT_TRUE(directory);
  EXPECT_FALSE(directory->entry(short_name).replaceable) << short_name;
  EXPECT_FALSE(directory->entry("REPORT FINAL VERSION.TXT").replaceable);
  EXPECT_TRUE(directory->entry(long_name).replaceable);
  EXPECT_EQ(testing::read_file(dir / long_name), testing::to_bytes("long"));
}

// A parent may start the program with a standard handle that names nothing
// there (one it closed, or did not let the program inherit). The program's own
// files may then be given that value: its messages and keys must not reach them.
TEST(WindowsStandardHandles, AStaleOneNeverBecomesAFileOfTheRun) {
  testing::TempDir dir;
  const std::wstring probe = wide(dir / "probe");
  const HANDLE stale = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(stale, INVALID_HANDLE_VALUE);
  CloseHandle(stale);
  const HANDLE saved_out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE saved_in = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, stale);
  SetStdHandle(STD_INPUT_HANDLE, stale);
  const auto host = make_host();
  ASSERT_TRUE(testing::write_file(dir / "REPORT.0", testing::to_bytes("piece")));
  auto directory = host->open_directory(dir.path() + "\\");
  auto out = directory ? directory->create_aside("OUT") : nullptr;
  auto piece = host->open_input(dir / "REPORT.0");
  host->print("message\n");
  const KeyPress key = host->read_key();
  SetStdHandle(STD_OUTPUT_HANDLE, saved_out);
  SetStdHandle(STD_INPUT_HANDLE, saved_in);
  ASSERT_TRUE(out);
  ASSERT_TRUE(piece);
  EXPECT_TRUE(key.end_of_input);
  std::array<std::byte, 8> got{};
  EXPECT_EQ(piece->read(got), 5);
  EXPECT_TRUE(name_file(*directory, *out, "OUT", 0x20, 0, 0));
  EXPECT_EQ(testing::read_file(dir / "OUT"), testing::Bytes{});
}

TEST_F(WindowsHost, ANonAsciiNameReachesTheFileSystem) {
  const std::string name = "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt";
  ASSERT_TRUE(make(name, 0x20, 0, 0));
  EXPECT_TRUE(fs::exists(fs::u8path(dir / name)));
  EXPECT_TRUE(host->open_input(dir / name));
  EXPECT_TRUE(host->file_id(dir / name));
}

TEST_F(WindowsHost, OneFileHasOneIdentityWhateverTheSpelling) {
  ASSERT_TRUE(make("A.TXT", 0x20, 0, 0));
  ASSERT_TRUE(make("B.TXT", 0x20, 0, 0));
  const auto a = host->file_id(dir / "A.TXT");
  ASSERT_TRUE(a);
  EXPECT_EQ(host->file_id(dir / "a.txt"), a);
  EXPECT_EQ(host->file_id(dir / "./A.TXT"), a);
  EXPECT_EQ(host->open_input(dir / "A.TXT")->id(), *a);
  EXPECT_NE(host->file_id(dir / "B.TXT"), a);
  EXPECT_TRUE(host->file_id(dir.path()));
  EXPECT_FALSE(host->file_id(dir / "C.TXT"));
}

TEST_F(WindowsHost, ReadsAndSeeksPastFourGibibytes) {
  const std::int64_t beyond = (std::int64_t{5} << 30) + 7;
  const HANDLE file =
      CreateFileW(wide(dir / "BIG").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER at;
  at.QuadPart = beyond;
  DWORD put = 0;
  ASSERT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
  ASSERT_TRUE(WriteFile(file, "xy", 2, &put, nullptr));
  CloseHandle(file);

  auto piece = host->open_input(dir / "BIG");
  ASSERT_TRUE(piece);
  ASSERT_TRUE(piece->seek(beyond));
  std::array<std::byte, 4> got{};
  EXPECT_EQ(piece->read(got), 2);
  EXPECT_EQ(got[0], std::byte{'x'});
  EXPECT_EQ(got[1], std::byte{'y'});
  EXPECT_FALSE(piece->seek(-1));
}

TEST_F(WindowsHost, FinishSetsTheFileBitsOfTheAttributeWord) {
  constexpr DWORD read_only = 0x01, hidden = 0x02, system = 0x04, archive = 0x20;
  const struct {
    std::uint16_t word;
    DWORD expected;
  } cases[] = {
      {0x00, 0},
      {0x01, read_only},
      {0x02, hidden},
      {0x04, system},
      {0x20, archive},
      {0x27, read_only | hidden | system | archive},
      {0x18 | 0x02, hidden},  // the directory and volume-label bits are dropped
      {0xffff, read_only | hidden | system | archive},
  };
  // Wine reports the archive bit on every file; Windows keeps it as set.
  const DWORD seen = read_only | hidden | system | FILE_ATTRIBUTE_DIRECTORY | 0x08;
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "F" + std::to_string(n++);
    ASSERT_TRUE(make(name, c.word, 0, 0)) << c.word;
    const DWORD got = attributes_of(dir / name);
    EXPECT_EQ(got & seen, c.expected & seen) << c.word;
    if (c.expected & read_only) SetFileAttributesW(wide(dir / name).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(WindowsHost, AHiddenOrSystemFileIsReplaced) {
  ASSERT_TRUE(make("H.TXT", 0x06, 0, 0));
  ASSERT_TRUE(make("H.TXT", 0x20, 0, 0));
  EXPECT_EQ(attributes_of(dir / "H.TXT") & 0x06, 0u);
}

TEST_F(WindowsHost, TheDateIsLocalTimeUnderThatDatesRule) {
  const struct {
    WORD year, month, day, hour, minute, second;
  } cases[] = {{1994, 7, 1, 12, 0, 0}, {1995, 1, 15, 23, 59, 58}, {2107, 12, 31, 0, 0, 2}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "T" + std::to_string(n++);
    const auto date = static_cast<std::uint16_t>(((c.year - 1980) << 9) | (c.month << 5) | c.day);
    const auto time = static_cast<std::uint16_t>((c.hour << 11) | (c.minute << 5) | (c.second / 2));
    ASSERT_TRUE(make(name, 0x20, date, time));
    const SYSTEMTIME got = local_write_time(dir / name);
    EXPECT_EQ(got.wYear, c.year);
    EXPECT_EQ(got.wMonth, c.month);
    EXPECT_EQ(got.wDay, c.day);
    EXPECT_EQ(got.wHour, c.hour) << c.year;
    EXPECT_EQ(got.wMinute, c.minute);
    EXPECT_EQ(got.wSecond, c.second);
  }
}

TEST_F(WindowsHost, AnImpossibleDateLeavesTheWriteTime) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  ASSERT_TRUE(make("X", 0x20, static_cast<std::uint16_t>((15 << 9) | (2 << 5) | 29), 0));
  EXPECT_EQ(local_write_time(dir / "X").wYear, now.wYear);
}

}  // namespace
}  // namespace meldry
