#pragma once
// Fatal stops for broken internal preconditions; ordinary input never reaches them.

namespace Tarsel {

// Prints the formatted text to stderr and aborts.
[[noreturn]] void Panic(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Tarsel

#define TARSEL_VERIFY(condition)                                             \
  do {                                                                       \
    if (!(condition)) ::Tarsel::Panic("VERIFY %s:%d\n", __FILE__, __LINE__); \
  } while (0)
