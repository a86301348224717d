#pragma once
// What kind of failure an error is, so that a program reading the tool's
// errors can act on it without parsing English. The host library sets it
// where a failure arises; the framework carries it to the error document.

#include <array>
#include <string_view>

namespace Tarsel {

enum class ErrorKind {
  Error,       // anything the other kinds do not describe
  Absent,      // what was asked for is not on this host: no EFI, no TPM, no RTC, no such device
  Permission,  // the host refused access (EACCES, EPERM)
  Invalid,     // bad input, or host data that cannot be read as what it should be
  Busy,        // in use elsewhere (EBUSY, a lock held by another command)
};

inline constexpr std::array<ErrorKind, 5> kErrorKinds = {ErrorKind::Error, ErrorKind::Absent, ErrorKind::Permission,
                                                         ErrorKind::Invalid, ErrorKind::Busy};

// The kind's name in error documents: "error", "absent", "permission",
// "invalid" or "busy".
constexpr std::string_view ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Absent: return "absent";
    case ErrorKind::Permission: return "permission";
    case ErrorKind::Invalid: return "invalid";
    case ErrorKind::Busy: return "busy";
    case ErrorKind::Error: break;
  }
  return "error";
}

}  // namespace Tarsel
