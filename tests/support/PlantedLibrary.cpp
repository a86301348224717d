// A library planted where the program must not look for libraries: loaded,
// it says so and ends the process, so that the load cannot go unnoticed.

#include <unistd.h>

namespace {

__attribute__((constructor)) void Announce() {
  static const char kMessage[] = "planted library loaded\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(99);
}

}  // namespace
