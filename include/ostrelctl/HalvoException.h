#pragma once
// The one exception type of the host library.

#include <string>
#include <utility>

#include "tarselbase/Failure.h"

namespace Halvo::Lib {

class HalvoException : public Tarsel::Failure {
 public:
  using Kind = Tarsel::ErrorKind;

  // detailed defaults to message: most failures have one text for both uses.
  explicit HalvoException(std::string message, std::string detailed = {}, Kind kind = Kind::Error)
      : Failure(std::move(message), kind), detailed_(std::move(detailed)) {}
  HalvoException(std::string message, Kind kind) : HalvoException(std::move(message), {}, kind) {}

  const std::string &GetDetailedMessage() const noexcept { return detailed_.empty() ? GetMessage() : detailed_; }

 private:
  std::string detailed_;
};

}  // namespace Halvo::Lib
