#pragma once
// A failure that knows its kind. The host library's exceptions derive from
// it, so that the framework reports them without knowing that library.

#include <exception>
#include <string>
#include <utility>

#include "tarselbase/ErrorKind.h"
#include "tarselbase/Export.h"

namespace Tarsel {

class TARSEL_API Failure : public std::exception {
 public:
  Failure(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}
  // Defined in the library, so that the type has one identity in every
  // module that throws or catches it.
  ~Failure() override;

  const char *what() const noexcept override { return message_.c_str(); }
  const std::string &GetMessage() const noexcept { return message_; }
  // What kind of failure this is, as the throw site knew it.
  ErrorKind GetKind() const noexcept { return kind_; }

 private:
  std::string message_;
  ErrorKind kind_;
};

}  // namespace Tarsel
