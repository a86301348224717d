#pragma once
// The line log: one formatted line per call, delivered to the current sink.

#include <functional>
#include <string>

#include "tarselbase/Export.h"

namespace Tarsel {

using LogSink = std::function<void(const std::string &line)>;

// Formats one line (a trailing newline is not needed) and hands it to the sink.
TARSEL_API void Log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the sink and returns the previous one; the default writes to stderr.
TARSEL_API LogSink SetLogSink(LogSink sink);

}  // namespace Tarsel
