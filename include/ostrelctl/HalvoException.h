#pragma once
// The one exception type of the host library.

#include <exception>
#include <string>
#include <utility>

namespace Halvo::Lib {

class HalvoException : public std::exception {
 public:
  // detailed defaults to message: most failures have one text for both uses.
  explicit HalvoException(std::string message, std::string detailed = {})
      : message_(std::move(message)), detailed_(std::move(detailed)) {}

  const char *what() const noexcept override { return message_.c_str(); }
  const std::string &GetDetailedMessage() const noexcept { return detailed_.empty() ? message_ : detailed_; }

 private:
  std::string message_;
  std::string detailed_;
};

}  // namespace Halvo::Lib
