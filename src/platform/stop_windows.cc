// The console control handler and the watch that installs it.
#include "platform/stop_windows.h"

#include <windows.h>

namespace meldry {
namespace {

// The one place a console control handler, which runs on a thread of its
// own, can leave word.
volatile LONG stop_event = 0;

BOOL WINAPI remember_stop(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      InterlockedExchange(&stop_event, 1);
      return TRUE;
    default:
      return FALSE;
  }
}

class WindowsStopWatch final : public StopWatch {
 public:
  WindowsStopWatch() {
    InterlockedExchange(&stop_event, 0);
    SetConsoleCtrlHandler(remember_stop, TRUE);
  }
  ~WindowsStopWatch() override { SetConsoleCtrlHandler(remember_stop, FALSE); }
  WindowsStopWatch(const WindowsStopWatch&) = delete;
  WindowsStopWatch& operator=(const WindowsStopWatch&) = delete;

  bool stop_asked() const override { return InterlockedCompareExchange(&stop_event, 0, 0) != 0; }
};

}  // namespace

std::unique_ptr<StopWatch> watch_console_for_stop() { return std::make_unique<WindowsStopWatch>(); }

}  // namespace meldry
