/*
 * Formats each line and hands it to one process-wide sink, which SetLogSink swaps.
 */
#include "tarselbase/Log.h"

#include <cstdio>
#include <utility>

#include "tarselbase/Format.h"

namespace Tarsel {
namespace {

void WriteToStderr(const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); }

LogSink &CurrentSink() {
  static LogSink sink = WriteToStderr;
  return sink;
}

}  // namespace

void Log(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = StrVPrintf(format, args);
  va_end(args);
  // One trailing newline is dropped because the sink ends each line itself.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  CurrentSink()(line);
}

LogSink SetLogSink(LogSink sink) {
  // An empty sink restores the stderr writer, so Log never calls an empty function.
  return std::exchange(CurrentSink(), sink ? std::move(sink) : LogSink(WriteToStderr));
}

}  // namespace Tarsel
