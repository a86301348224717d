/*
 * Loads a shared library on first use and looks up its symbols, throwing a message that names the
 * package to install.
 */
#include "ostrelctl/SharedLibrary.h"

#include <dlfcn.h>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace OstrelCtl::Util {
namespace {

std::string LoaderError() {
  const char *error = dlerror();
  return error ? error : "unknown error";
}

}  // namespace

void *SharedLibrary::Address(const char *name) {
  // A failed dlopen leaves handle_ null, so the next call tries again. RTLD_NOW resolves every
  // symbol at load time.
  if (!handle_) {
    // RTLD_LOCAL keeps the library's symbols from resolving anything else.
    handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) ThrowMissing(LoaderError());
  }
  // Clears any stale loader error, so the message read after dlsym belongs to this lookup.
  dlerror();
  void *address = dlsym(handle_, name);
  if (!address) ThrowMissing(LoaderError());
  return address;
}

void SharedLibrary::ThrowMissing(const std::string &reason) const {
  throw Halvo::Lib::HalvoException(
      Halvo::Misc::StrPrintf("Cannot load %s (install the Debian package %s): %s", soname_, package_, reason.c_str()));
}

}  // namespace OstrelCtl::Util
