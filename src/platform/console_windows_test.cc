// The Windows console writer and key reader on pipes, files and a console.
#include "platform/console_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace meldry {
namespace {

// Both ends of an anonymous pipe.
struct Pipe {
  Pipe() { CreatePipe(&read, &write, nullptr, 0); }
  ~Pipe() {
    CloseHandle(read);
    if (write) CloseHandle(write);
  }
  void close_write() {
    CloseHandle(write);
    write = nullptr;
  }
  std::string drain() {
    close_write();
    std::string got;
    char buffer[256];
    DWORD n = 0;
    while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) got.append(buffer, n);
    return got;
  }
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

TEST(ConsoleWriter, WritesEveryLineEndAsCrLf) {
  const struct {
    const char* text;
    const char* bytes;
  } cases[] = {{"", ""},
               {"Succeeded\n", "Succeeded\r\n"},
               {"\n\nA\nB", "\r\n\r\nA\r\nB"},
               {"caf\xc3\xa9\n", "caf\xc3\xa9\r\n"}};
  for (const auto& c : cases) {
    Pipe pipe;
    write_text(pipe.write, c.text);
    EXPECT_EQ(pipe.drain(), c.bytes) << c.text;
  }
}

TEST(KeyReader, TakesOneByteFromAPipeAndSeesItsBrokenEnd) {
  Pipe pipe;
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(pipe.write, "kq", 2, &put, nullptr));
  pipe.close_write();
  EXPECT_EQ(read_key_from(pipe.read).key, 'k');
  EXPECT_EQ(read_key_from(pipe.read).key, 'q');
  EXPECT_TRUE(read_key_from(pipe.read).end_of_input);
  EXPECT_TRUE(read_key_from(pipe.read).end_of_input);
}

TEST(KeyReader, AFileEndsWithNoBytesAndABadHandleIsTheEnd) {
  wchar_t directory[MAX_PATH + 1], path[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, directory), 0u);
  ASSERT_NE(GetTempFileNameW(directory, L"mky", 0, path), 0u);
  const HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(file, "\r", 1, &put, nullptr));
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  EXPECT_EQ(read_key_from(file).key, '\r');
  EXPECT_TRUE(read_key_from(file).end_of_input);
  CloseHandle(file);
  EXPECT_TRUE(read_key_from(INVALID_HANDLE_VALUE).end_of_input);
  EXPECT_TRUE(read_key_from(nullptr).end_of_input);  // started without one
  // NUL is a character device but no console: it ends at once.
  const HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(read_key_from(nul).end_of_input);
  CloseHandle(nul);
}

// Without a console the console cases are skipped, unless the run promises
// one (MELDRY_CONSOLE is set where they run on a terminal).
bool console_promised() { return std::getenv("MELDRY_CONSOLE") != nullptr; }

INPUT_RECORD key_event(bool down, wchar_t c, WORD virtual_key) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.uChar.UnicodeChar = c;
  return record;
}

// Keys typed ahead into a console of the test's own.
TEST(KeyReader, TakesKeyPressesFromAConsoleAndLeavesItsModeAlone) {
  DWORD first = 0;
  if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &first)) AllocConsole();
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!GetConsoleMode(input, &first)) {
    if (console_promised()) FAIL() << "no console";
    GTEST_SKIP() << "no console here";
  }
  ASSERT_NE(input, INVALID_HANDLE_VALUE);
  const DWORD mode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
  ASSERT_TRUE(SetConsoleMode(input, mode));
  FlushConsoleInputBuffer(input);
  const INPUT_RECORD typed[] = {
      key_event(false, L'\r', VK_RETURN),  // the release of the key that started the program
      key_event(true, 0, VK_SHIFT),       key_event(true, L'Q', 'Q'),
      key_event(false, L'Q', 'Q'),        key_event(true, L'\x00fc', 0),
      key_event(true, L'\r', VK_RETURN),
  };
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleInputW(input, typed, std::size(typed), &written));
  ASSERT_EQ(written, std::size(typed));
  const KeyPress q = read_key_from(input);
  EXPECT_FALSE(q.end_of_input);
  EXPECT_EQ(q.key, 'Q');
  EXPECT_EQ(static_cast<unsigned char>(read_key_from(input).key), 0xc3u);  // not a 'q'
  EXPECT_EQ(read_key_from(input).key, '\r');
  DWORD after = 0;
  ASSERT_TRUE(GetConsoleMode(input, &after));
  EXPECT_EQ(after & (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), mode);
  SetConsoleMode(input, first);
}

// Ctrl-C at the prompt ends the program, and the console's mode is as it was
// before the prompt. The test itself lets the Ctrl-C pass.
TEST(KeyReader, CtrlCAtAConsolePromptEndsTheProgramWithTheModeAsItWas) {
  const HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD first = 0;
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &first)) {
    if (console_promised()) FAIL() << "no console";
    GTEST_SKIP() << "no console here";
  }
  const DWORD mode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
  ASSERT_TRUE(SetConsoleMode(input, mode));
  FlushConsoleInputBuffer(input);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::wstring command = L"\"" KEY_PROBE L"\"";
  PROCESS_INFORMATION probe{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &probe));
  // The reader has taken the console into single-key mode: it waits.
  DWORD now = mode;
  for (int i = 0; i < 1000 && (now & ENABLE_LINE_INPUT) != 0; ++i) {
    Sleep(10);
    GetConsoleMode(input, &now);
  }
  EXPECT_EQ(now & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);
  // Ignoring it here is not inherited by the reader, which has started. It
  // stays ignored: the event may reach this process after the reader ended.
  SetConsoleCtrlHandler(nullptr, TRUE);
  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  const bool ended = WaitForSingleObject(probe.hProcess, 10000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(probe.hProcess, 1);
  DWORD code = 0;
  GetExitCodeProcess(probe.hProcess, &code);
  CloseHandle(probe.hProcess);
  CloseHandle(probe.hThread);
  EXPECT_TRUE(ended);
  EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  DWORD after = 0;
  ASSERT_TRUE(GetConsoleMode(input, &after));
  EXPECT_EQ(after & (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), mode);
  SetConsoleMode(input, first);
  CloseHandle(input);
}

}  // namespace
}  // namespace meldry
