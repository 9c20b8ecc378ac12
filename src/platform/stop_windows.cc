// The console control handler and the watch that installs it.
#include "platform/stop_windows.h"

namespace meldry {
namespace {

// The one place a console control handler, which runs on a thread of its
// own, can leave word.
volatile LONG stop_event = 0;
// Set once the watch that lives ends; made with the first watch and kept,
// so a handler still waiting on it never meets a closed handle.
HANDLE watch_ended = nullptr;

BOOL WINAPI remember_stop(DWORD event) { return on_console_event(event, close_grace_ms); }

class WindowsStopWatch final : public StopWatch {
 public:
  WindowsStopWatch() {
    InterlockedExchange(&stop_event, 0);
    if (!watch_ended)
      watch_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else
      ResetEvent(watch_ended);
    SetConsoleCtrlHandler(remember_stop, TRUE);
  }
  ~WindowsStopWatch() override {
    SetConsoleCtrlHandler(remember_stop, FALSE);
    if (watch_ended) SetEvent(watch_ended);
  }
  WindowsStopWatch(const WindowsStopWatch&) = delete;
  WindowsStopWatch& operator=(const WindowsStopWatch&) = delete;

  bool stop_asked() const override { return InterlockedCompareExchange(&stop_event, 0, 0) != 0; }
};

}  // namespace

std::unique_ptr<StopWatch> watch_console_for_stop() { return std::make_unique<WindowsStopWatch>(); }

BOOL on_console_event(DWORD event, DWORD grace_ms) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      InterlockedExchange(&stop_event, 1);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      InterlockedExchange(&stop_event, 1);
      if (watch_ended) WaitForSingleObject(watch_ended, grace_ms);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace meldry
