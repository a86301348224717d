#pragma once
// The one exception type of the host library.

#include <exception>
#include <string>
#include <utility>

#include "tarselbase/ErrorKind.h"

namespace Halvo::Lib {

class HalvoException : public std::exception {
 public:
  using Kind = Tarsel::ErrorKind;

  // detailed defaults to message: most failures have one text for both uses.
  explicit HalvoException(std::string message, std::string detailed = {}, Kind kind = Kind::Error)
      : message_(std::move(message)), detailed_(std::move(detailed)), kind_(kind) {}
  HalvoException(std::string message, Kind kind) : HalvoException(std::move(message), {}, kind) {}

  const char *what() const noexcept override { return message_.c_str(); }
  const std::string &GetDetailedMessage() const noexcept { return detailed_.empty() ? message_ : detailed_; }
  // What kind of failure this is, as the throw site knew it.
  Kind GetKind() const noexcept { return kind_; }

 private:
  std::string message_;
  std::string detailed_;
  Kind kind_;
};

}  // namespace Halvo::Lib
