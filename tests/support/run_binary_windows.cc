// Running the built program in a child process on Windows: CreateProcessW with
// pipes for standard input and output.
#include <windows.h>

#include <thread>

#include "support/run_binary.h"

namespace meldry::testing {
namespace {

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n);
  return result;
}

// Quotes `arg` so that the C runtime's command-line parser gives it back: a
// run of backslashes is literal unless a quote follows it.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    result += c;
  }
  result.append(2 * backslashes, L'\\');
  return result + L"\"";
}

// The caller's environment with `changes` on top, as CreateProcessW takes it.
std::wstring environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::wstring block;
  wchar_t* const own = GetEnvironmentStringsW();
  for (const wchar_t* entry = own; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    bool changed = false;
    for (const auto& change : changes) {
      const std::wstring name = wide(change.first) + L"=";
      changed =
          changed || (text.size() >= name.size() &&
                      CompareStringOrdinal(text.data(), static_cast<int>(name.size()), name.data(),
                                           static_cast<int>(name.size()), TRUE) == CSTR_EQUAL);
    }
    if (!changed) block.append(text) += L'\0';
  }
  FreeEnvironmentStringsW(own);
  for (const auto& [name, value] : changes) block.append(wide(name + "=" + value)) += L'\0';
  return block + L'\0';
}

// Writes all of `keys`; a program that has gone is no longer asked anything.
void send(HANDLE pipe, const std::string& keys) {
  for (std::size_t done = 0; done < keys.size();) {
    DWORD n = 0;
    if (!WriteFile(pipe, keys.data() + done, static_cast<DWORD>(keys.size() - done), &n, nullptr) ||
        n == 0)
      return;
    done += n;
  }
}

}  // namespace

std::vector<std::string> command_for(const std::string& program) { return {program}; }

RunResult run_binary(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  TempDir capture;
  const std::string err_path = capture / "err";
  SECURITY_ATTRIBUTES inherited{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                .lpSecurityDescriptor = nullptr,
                                .bInheritHandle = TRUE};
  HANDLE in_read, in_write, out_read, out_write;
  if (!CreatePipe(&in_read, &in_write, &inherited, 0)) return {};
  if (!CreatePipe(&out_read, &out_write, &inherited, 0)) {
    CloseHandle(in_read), CloseHandle(in_write);
    return {};
  }
  const HANDLE err = CreateFileW(wide(err_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Only the child's ends are inherited: a kept copy of our ends would hold
  // its output open after it ends.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

  // A reader that has gone: the program's writes fail with a broken pipe.
  if (options.stdout_unread) CloseHandle(out_read), out_read = nullptr;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err;
  for (const int closed : options.closed) {
    if (closed == 0) startup.hStdInput = nullptr;
    if (closed == 1) startup.hStdOutput = nullptr;
    if (closed == 2) startup.hStdError = nullptr;
  }
  std::wstring command_line = quoted(wide(program));
  for (const auto& arg : args) command_line += L" " + quoted(wide(arg));
  std::wstring environment = environment_with(options.env);
  const std::wstring cwd = wide(options.cwd);
  PROCESS_INFORMATION child{};
  const auto start = [&] {
    return CreateProcessW(wide(program).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT, environment.data(),
                          cwd.empty() ? nullptr : cwd.c_str(), &startup, &child);
  };
  // Under Wine, with many tests starting programs at once, a start was seen
  // to fail once where the same start had just worked; a second try a moment
  // later tells that apart from a program that cannot be started at all.
  bool started = start();
  if (!started) Sleep(200), started = start();
  const DWORD start_error = started ? 0 : GetLastError();
  CloseHandle(in_read);
  CloseHandle(out_write);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  RunResult result;
  if (!started) {
    CloseHandle(in_write);
    if (out_read != nullptr) CloseHandle(out_read);
    result.err = "CreateProcessW failed twice, error " + std::to_string(start_error);
    return result;
  }

  // A program that outlives its time is ended; that also ends its output,
  // which stops the loop below.
  std::thread watchdog([&] {
    if (WaitForSingleObject(child.hProcess, static_cast<DWORD>(options.time_limit_ms)) ==
        WAIT_TIMEOUT) {
      result.timed_out = true;
      TerminateProcess(child.hProcess, 1);
    }
  });
  ReplyScript script(options.replies);
  HANDLE to_child = in_write;
  for (;;) {
    if (to_child != nullptr) {
      send(to_child, script.keys_due(result.out));
      if (script.done()) CloseHandle(to_child), to_child = nullptr;
    }
    char buffer[4096];
    DWORD n = 0;
    if (out_read == nullptr || !ReadFile(out_read, buffer, sizeof buffer, &n, nullptr) || n == 0)
      break;
    result.out.append(buffer, n);
  }
  watchdog.join();
  if (to_child != nullptr) CloseHandle(to_child);
  if (out_read != nullptr) CloseHandle(out_read);
  DWORD code = 0;
  // An exception code (0xC0000005 and the like) is no exit status.
  if (!result.timed_out && GetExitCodeProcess(child.hProcess, &code) && code < 0xC0000000u)
    result.status = static_cast<int>(code);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  result.err = captured_text(err_path);
  return result;
}

RunOptions as_ordinary_user(const std::string&) { return {}; }

}  // namespace meldry::testing
