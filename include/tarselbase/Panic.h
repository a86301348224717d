#pragma once
// Fatal stops for broken internal preconditions; ordinary input never reaches them.

#include "tarselbase/Export.h"

namespace Tarsel {

// Prints the formatted text to stderr and aborts.
[[noreturn]] TARSEL_API void Panic(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Tarsel

// Stops with "VERIFY <unit>:<line>" when condition is false. unit is the name
// the reports of a component give its source ("apps/x/Module"), when that is
// not the file's path.
#define TARSEL_VERIFY_IN(unit, condition)                                \
  do {                                                                   \
    if (!(condition)) ::Tarsel::Panic("VERIFY %s:%d\n", unit, __LINE__); \
  } while (0)

#define TARSEL_VERIFY(condition) TARSEL_VERIFY_IN(__FILE__, condition)
