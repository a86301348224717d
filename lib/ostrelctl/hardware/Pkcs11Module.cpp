/*
 * Loads PKCS#11 modules through p11-kit and pairs each function list with a name for messages and
 * a flag that records whether it was initialized. Pkcs11Modules loads either the single module
 * named by the setting or every module in the p11-kit configuration, then initializes each in
 * turn. A module is finalized in its destructor only if its initialization succeeded. Pkcs11Text
 * and Pkcs11Version turn fixed-width token fields into strings.
 */
#include "Pkcs11Module.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace OstrelCtl::Hardware {
namespace {

using Halvo::Lib::HalvoException;
using Halvo::Misc::StrPrintf;

// p11-kit reports "couldn't load module: PATH: DLERROR", and the dynamic
// loader's own text starts with "PATH: " again: the loader's text alone says
// which file was tried and why it failed.
std::string LoadFailureReason() {
  const char *message = p11_kit_message();
  if (!message) return "unknown reason";
  std::string_view text = message;
  constexpr std::string_view kPrefix = "couldn't load module: ";
  if (!text.starts_with(kPrefix)) return std::string(text);
  text.remove_prefix(kPrefix.size());
  const std::size_t pathEnd = text.find(": ");
  // The repeated path is dropped only when the remainder starts with the same "PATH: ". For
  // example, "couldn't load module: /a.so: /a.so: not found" becomes "/a.so: not found".
  if (pathEnd != std::string_view::npos && text.substr(pathEnd + 2).starts_with(text.substr(0, pathEnd + 2)))
    text.remove_prefix(pathEnd + 2);
  return std::string(text);
}

std::string ConfiguredName(CK_FUNCTION_LIST *functions) {
  // p11-kit hands back a heap string, so it is held here and released with free.
  const std::unique_ptr<char, decltype(&std::free)> name(p11_kit_module_get_name(functions), std::free);
  return name ? name.get() : "(unnamed)";
}

}  // namespace

Pkcs11Module::Pkcs11Module(Pkcs11Module &&other) noexcept
    : functions_(std::exchange(other.functions_, nullptr)),
      name_(std::move(other.name_)),
      initialized_(std::exchange(other.initialized_, false)) {}

Pkcs11Module::~Pkcs11Module() {
  if (initialized_) p11_kit_module_finalize(functions_);
}

void Pkcs11Module::Initialize() {
  const CK_RV rv = p11_kit_module_initialize(functions_);
  if (rv != CKR_OK)
    throw HalvoException(StrPrintf("Cannot initialize PKCS#11 module %s: %s", name_.c_str(), p11_kit_strerror(rv)));
  // The flag is set only after success, so a module that failed to initialize is never finalized.
  initialized_ = true;
}

void Pkcs11Module::Fail(const char *call, CK_RV rv) const {
  throw HalvoException(StrPrintf("%s failed in PKCS#11 module %s: %s", call, name_.c_str(), p11_kit_strerror(rv)));
}

Pkcs11Modules::Pkcs11Modules() {
  // The setting names code to load: a program running with raised privileges
  // (setuid, file capabilities) ignores it, as p11-kit ignores user
  // configuration then.
  const char *setting = secure_getenv(kPkcs11ModuleSetting);
  if (setting && *setting) {
    named_.reset(p11_kit_module_load(setting, 0));
    if (!named_)
      throw HalvoException(StrPrintf("Cannot load PKCS#11 module %s: %s", setting, LoadFailureReason().c_str()));
    // named_ keeps the loaded module alive, and the entry uses the setting text as its name.
    modules_.emplace_back(named_.get(), setting);
  } else {
    configured_.reset(p11_kit_modules_load(nullptr, 0));
    if (!configured_) {
      const char *message = p11_kit_message();
      throw HalvoException(StrPrintf("Cannot load the PKCS#11 modules of the p11-kit configuration: %s",
                                     message ? message : "unknown reason"));
    }
    // The configured list ends at a null entry.
    for (CK_FUNCTION_LIST **each = configured_.get(); *each; ++each)
      modules_.emplace_back(*each, ConfiguredName(*each));
  }
  // Initialization starts only once every entry is in place. If one call throws, the entries
  // already initialized are finalized as modules_ is destroyed.
  for (Pkcs11Module &module : modules_) module.Initialize();
}

std::string Pkcs11Text(const CK_UTF8CHAR *field, std::size_t size) {
  const auto *end = static_cast<const CK_UTF8CHAR *>(std::memchr(field, '\0', size));
  const std::size_t length = end ? static_cast<std::size_t>(end - field) : size;
  // The field is cut at its first null, if it has one, and then p11_kit_space_strlen drops the
  // trailing space padding.
  return std::string(reinterpret_cast<const char *>(field), p11_kit_space_strlen(field, length));
}

// The minor number is not zero-padded, so major 2 and minor 4 print as "2.4".
std::string Pkcs11Version(const CK_VERSION &version) { return StrPrintf("%u.%u", version.major, version.minor); }

}  // namespace OstrelCtl::Hardware
