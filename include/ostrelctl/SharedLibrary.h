#pragma once
// A shared library opened at its first use rather than by the loader at
// start-up, for the stacks (TPM, PKCS#11, OpenSSL) that only a few commands
// need: the others then neither map nor relocate them.

#include <string>

namespace OstrelCtl::Util {

class SharedLibrary {
 public:
  // soname as the loader looks it up; package is the Debian package that
  // installs it, named in the error when it is missing.
  SharedLibrary(const char *soname, const char *package) : soname_(soname), package_(package) {}
  SharedLibrary(const SharedLibrary &) = delete;
  SharedLibrary &operator=(const SharedLibrary &) = delete;

  // The function of that name, loading the library on the first call. Throws
  // HalvoException "Cannot load SONAME (install the Debian package PACKAGE):
  // REASON" when the library cannot be loaded or lacks the function. F is the
  // function's type: Function<decltype(Tss2_Sys_NV_Read)>("Tss2_Sys_NV_Read").
  template <typename F>
  F *Function(const char *name) {
    return reinterpret_cast<F *>(Address(name));
  }

 private:
  void *Address(const char *name);
  [[noreturn]] void ThrowMissing(const std::string &reason) const;

  const char *soname_;
  const char *package_;
  // Never closed: the library's functions may be held for the whole run.
  void *handle_ = nullptr;
};

}  // namespace OstrelCtl::Util
