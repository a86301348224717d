/*
 * Writes the message to stderr, then aborts.
 */
#include "tarselbase/Panic.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace Tarsel {

void Panic(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  // abort need not flush stdio, so the message is flushed first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace Tarsel
