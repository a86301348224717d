#pragma once
// Ends the test's process (SIGALRM) when a test that could hang runs longer
// than it may, so that a regression fails instead of stalling the suite.

#include <unistd.h>

namespace TestSupport {

class Watchdog {
 public:
  explicit Watchdog(unsigned seconds) { alarm(seconds); }
  ~Watchdog() { alarm(0); }
  Watchdog(const Watchdog &) = delete;
  Watchdog &operator=(const Watchdog &) = delete;
};

}  // namespace TestSupport
