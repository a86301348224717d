#pragma once
// printf-style formatting into std::string, and joining texts.

#include <cstdarg>
#include <string>
#include <string_view>

#include "tarselbase/Export.h"

namespace Tarsel {

TARSEL_API std::string StrPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
TARSEL_API std::string StrVPrintf(const char *format, va_list args) __attribute__((format(printf, 1, 0)));

// The parts (anything a std::string_view is made from) in order, separator
// between each two: Join({"a", "b"}, ", ") is "a, b"; no parts give "".
template <typename Parts>
std::string Join(const Parts &parts, std::string_view separator) {
  std::string text;
  bool first = true;
  for (const auto &part : parts) {
    if (!first) text.append(separator);
    text.append(std::string_view(part));
    first = false;
  }
  return text;
}

}  // namespace Tarsel
