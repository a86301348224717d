#pragma once

#include <string>

#include "ostrelctl/HalvoException.h"

namespace TestSupport {

// The message of the HalvoException that call throws, or "(no error)".
template <class Call>
std::string HalvoMessageOf(Call &&call) {
  try {
    call();
  } catch (const Halvo::Lib::HalvoException &error) {
    return error.what();
  }
  return "(no error)";
}

}  // namespace TestSupport
