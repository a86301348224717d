/*
 * printf-style and concatenating string builders.
 */
#include <cstdarg>

#include "ostrelctl/Misc.h"
#include "tarselbase/Format.h"

namespace Halvo::Misc {

std::string StrPrintf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  // The argument list is opened before the formatting and closed after it, since va_start and
  // va_end must pair.
  std::string text = Tarsel::StrVPrintf(format, args);
  va_end(args);
  return text;
}

std::string StrCat(std::string_view first, std::string_view second) {
  std::string text;
  // One exact reservation means the two appends never reallocate.
  text.reserve(first.size() + second.size());
  return text.append(first).append(second);
}

std::string StrCat(std::string_view first, std::string_view second, std::string_view third) {
  return StrCat(StrCat(first, second), third);
}

}  // namespace Halvo::Misc
