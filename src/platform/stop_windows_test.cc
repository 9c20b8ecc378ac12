// The console control handler: a close, which ends the process once the
// handler returns, is held until the run's watch ends.
#include "platform/stop_windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace meldry {
namespace {

TEST(ConsoleStop, ACloseIsHeldUntilTheWatchEnds) {
  auto watch = watch_console_for_stop();
  std::atomic<bool> rolled_back = false;
  std::atomic<bool> rolled_back_before_return = false;
  BOOL answer = FALSE;
  // INFINITE: the order alone is tested, never how long anything takes.
  std::thread console([&] {
    answer = on_console_event(CTRL_CLOSE_EVENT, INFINITE);
    rolled_back_before_return = rolled_back.load();
  });
  while (!watch->stop_asked()) std::this_thread::yield();
  rolled_back = true;  // what the run does on a stop, before its watch ends
  watch.reset();
  console.join();
  EXPECT_TRUE(rolled_back_before_return);
  EXPECT_EQ(answer, TRUE);

  // Once no watch lives a close is let go at once.
  EXPECT_EQ(on_console_event(CTRL_CLOSE_EVENT, INFINITE), TRUE);
}

// Ctrl+C and Ctrl+Break are remembered and return at once while the watch
// lives (waiting here would hang the test); other events go to the next
// handler.
TEST(ConsoleStop, OnlyACloseWaits) {
  const struct {
    DWORD event;
    BOOL answer;
    bool stop;
  } cases[] = {
      {CTRL_C_EVENT, TRUE, true},
      {CTRL_BREAK_EVENT, TRUE, true},
      {CTRL_LOGOFF_EVENT, FALSE, false},
  };
  for (const auto& c : cases) {
    auto watch = watch_console_for_stop();
    EXPECT_EQ(on_console_event(c.event, INFINITE), c.answer) << c.event;
    EXPECT_EQ(watch->stop_asked(), c.stop) << c.event;
  }
}

}  // namespace
}  // namespace meldry
