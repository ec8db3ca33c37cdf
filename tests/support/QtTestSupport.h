// Helpers for the tests of windows: showing a window as the start routine does and letting the work it
// starts once on screen run.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

namespace qzrtest {

// Shows Window and runs the event loop until it is on screen and what its exposure started has run (the
// viewer opens its command line's file then). False when it never came on screen within TimeoutMs.
inline bool ShowOnScreen(QWidget& Window, int TimeoutMs = 5000) {
  Window.show();
  QElapsedTimer clock;
  clock.start();
  while (!(Window.windowHandle() && Window.windowHandle()->isExposed())) {
    if (clock.elapsed() > TimeoutMs)
      return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  for (int i = 0; i < 3; ++i)
    QApplication::processEvents();
  return true;
}

} // namespace qzrtest
