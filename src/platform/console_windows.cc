// The Windows console writer and key reader.
#include "platform/console_windows.h"

#include <windows.h>

#include <string>

#include "platform/wide_windows.h"

namespace meldry {
namespace {

// A console control handler runs on a thread of its own and can reach only
// static state: these say what to restore.
HANDLE saved_console = nullptr;
DWORD saved_mode = 0;

BOOL WINAPI restore_on_break(DWORD event) {
  SetConsoleMode(saved_console, saved_mode);
  // Ended by the user, as the system's own handler would, but with the same
  // status everywhere (Wine's handler reports success).
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ExitProcess(STATUS_CONTROL_C_EXIT);
  return FALSE;  // the next handler, the system's, ends the program
}

// Puts the console into single-key mode for its lifetime. Ctrl-C stays a
// signal rather than a key, also when the caller had turned that off.
class KeyMode {
 public:
  KeyMode(HANDLE console, DWORD mode) {
    saved_console = console;
    saved_mode = mode;
    SetConsoleCtrlHandler(restore_on_break, TRUE);
    SetConsoleMode(console,
                   (mode | ENABLE_PROCESSED_INPUT) & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  }
  ~KeyMode() {
    SetConsoleMode(saved_console, saved_mode);
    SetConsoleCtrlHandler(restore_on_break, FALSE);
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;
};

// The key as one char: itself when it is ASCII, else the first byte of its
// UTF-8 form, which no answer ('q', 'Q') can be mistaken for.
char key_char(wchar_t key) {
  if (key < 0x80) return static_cast<char>(key);
  return to_utf8(std::wstring_view(&key, 1))[0];
}

KeyPress read_console_key(HANDLE console, DWORD mode) {
  const KeyMode single_key(console, mode);
  for (;;) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(console, &record, 1, &got) || got != 1) return KeyPress{true, 0};
    if (record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    // Key releases, and keys that type nothing (Shift, arrows), are no answer.
    if (!key.bKeyDown || key.uChar.UnicodeChar == 0) continue;
    return KeyPress{false, key_char(key.uChar.UnicodeChar)};
  }
}

void write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) ||
        put == 0)
      return;
    bytes.remove_prefix(put);
  }
}

}  // namespace

void write_text(void* handle, std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    if (const auto wide = to_wide(lines)) {
      std::wstring_view rest = *wide;
      while (!rest.empty()) {
        DWORD put = 0;
        if (!WriteConsoleW(handle, rest.data(), static_cast<DWORD>(rest.size()), &put, nullptr) ||
            put == 0)
          return;
        rest.remove_prefix(put);
      }
      return;
    }
  }
  write_all(handle, lines);
}

KeyPress read_key_from(void* handle) {
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) return read_console_key(handle, mode);
  char byte = 0;
  DWORD got = 0;
  // A broken pipe fails the read; like no bytes, it is the end of the input.
  if (!ReadFile(handle, &byte, 1, &got, nullptr) || got != 1) return KeyPress{true, 0};
  return KeyPress{false, byte};
}

}  // namespace meldry
