/*
 * Loads PKCS#11 modules through p11-kit, whose shared library and functions are looked up once
 * into a static table on first use. Pkcs11Modules chooses its modules from the setting that
 * Tarsel::Settings::kPkcs11Module names: unset or empty means the modules of the p11-kit
 * configuration, a value with a slash is loaded as a file, and a bare name is looked up in the
 * configuration and then in p11-kit's module folder. configured_ and named_ hold what p11-kit
 * loaded and release it through their deleters. Each Pkcs11Module wraps one function list and
 * finalizes it only after its own Initialize succeeded.
 */
#include "ostrelctl/smartcard/Pkcs11Module.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SharedLibrary.h"
#include "tarselbase/Log.h"
#include "tarselbase/Settings.h"

namespace OstrelCtl::Hardware {
namespace {

using Halvo::Lib::HalvoException;
using Halvo::Misc::StrPrintf;

// The p11-kit functions used here, loaded with the library at first use.
struct P11Kit {
  decltype(&p11_kit_message) message;
  decltype(&p11_kit_module_get_name) moduleName;
  decltype(&p11_kit_module_initialize) initialize;
  decltype(&p11_kit_module_finalize) finalize;
  decltype(&p11_kit_module_load) loadModule;
  decltype(&p11_kit_module_release) releaseModule;
  decltype(&p11_kit_modules_load) loadModules;
  decltype(&p11_kit_modules_release) releaseModules;
  decltype(&p11_kit_module_for_name) moduleForName;
  decltype(&p11_kit_strerror) errorText;
  decltype(&p11_kit_space_strlen) unpaddedLength;
  decltype(&p11_kit_config_option) configOption;
};

const P11Kit &P11KitFunctions() {
  // Both statics are built on the first call only; every later call returns the same table.
  static Util::SharedLibrary library("libp11-kit.so.0", "libp11-kit0");
  static const P11Kit p11Kit{
      library.Function<decltype(p11_kit_message)>("p11_kit_message"),
      library.Function<decltype(p11_kit_module_get_name)>("p11_kit_module_get_name"),
      library.Function<decltype(p11_kit_module_initialize)>("p11_kit_module_initialize"),
      library.Function<decltype(p11_kit_module_finalize)>("p11_kit_module_finalize"),
      library.Function<decltype(p11_kit_module_load)>("p11_kit_module_load"),
      library.Function<decltype(p11_kit_module_release)>("p11_kit_module_release"),
      library.Function<decltype(p11_kit_modules_load)>("p11_kit_modules_load"),
      library.Function<decltype(p11_kit_modules_release)>("p11_kit_modules_release"),
      library.Function<decltype(p11_kit_module_for_name)>("p11_kit_module_for_name"),
      library.Function<decltype(p11_kit_strerror)>("p11_kit_strerror"),
      library.Function<decltype(p11_kit_space_strlen)>("p11_kit_space_strlen"),
      library.Function<decltype(p11_kit_config_option)>("p11_kit_config_option"),
  };
  return p11Kit;
}

// p11-kit reports "couldn't load module: PATH: DLERROR", and the dynamic
// loader's own text starts with "PATH: " again: the loader's text alone says
// which file was tried and why it failed.
std::string LoadFailureReason() {
  const char *message = P11KitFunctions().message();
  if (!message) return "unknown reason";
  std::string_view text = message;
  constexpr std::string_view kPrefix = "couldn't load module: ";
  if (!text.starts_with(kPrefix)) return std::string(text);
  text.remove_prefix(kPrefix.size());
  const std::size_t pathEnd = text.find(": ");
  // "couldn't load module: /x.so: /x.so: cannot open shared object file" becomes "/x.so: cannot
  // open shared object file"; without the repeat, the text after the prefix is kept whole.
  if (pathEnd != std::string_view::npos && text.substr(pathEnd + 2).starts_with(text.substr(0, pathEnd + 2)))
    text.remove_prefix(pathEnd + 2);
  return std::string(text);
}

// The file of a module named without a folder: the name as it stands in
// p11-kit's module folder, or with ".so" added when only that is there.
std::string ModuleFileInFolder(const std::string &name) {
  std::string file = std::string(P11KIT_MODULE_FOLDER) + "/" + name;
  // A name ending in ".so" is used as it stands even when absent; otherwise ".so" is added only
  // when the bare file is missing, so "opensc" gives the folder's opensc.so unless a file named
  // opensc is there.
  if (name.ends_with(".so") || access(file.c_str(), F_OK) == 0) return file;
  return file + ".so";
}

std::string ConfiguredName(CK_FUNCTION_LIST *functions) {
  // The name comes back as a string the caller must free; the unique_ptr frees it on every path,
  // and a null name becomes "(unnamed)".
  const std::unique_ptr<char, decltype(&std::free)> name(P11KitFunctions().moduleName(functions), std::free);
  return name ? name.get() : "(unnamed)";
}

}  // namespace

// The moved-from object keeps a null list and initialized_ false, so its destructor does not
// finalize the module a second time.
Pkcs11Module::Pkcs11Module(Pkcs11Module &&other) noexcept
    : functions_(std::exchange(other.functions_, nullptr)),
      name_(std::move(other.name_)),
      initialized_(std::exchange(other.initialized_, false)) {}

Pkcs11Module::~Pkcs11Module() {
  // Only a module whose Initialize succeeded is finalized, which keeps initialize and finalize
  // calls paired.
  if (initialized_) P11KitFunctions().finalize(functions_);
}

void Pkcs11Module::Initialize() {
  const CK_RV rv = P11KitFunctions().initialize(functions_);
  if (rv != CKR_OK)
    throw HalvoException(
        StrPrintf("Cannot initialize PKCS#11 module %s: %s", name_.c_str(), P11KitFunctions().errorText(rv)));
  // Set only after success, so a module whose initialize failed leaves its destructor nothing to
  // undo.
  initialized_ = true;
}

bool Pkcs11Module::IsCritical() const {
  const std::unique_ptr<char, decltype(&std::free)> value(P11KitFunctions().configOption(functions_, "critical"),
                                                          std::free);
  // A missing option counts as not critical; only the exact texts "yes" and "true" count as
  // critical.
  return value && (std::strcmp(value.get(), "yes") == 0 || std::strcmp(value.get(), "true") == 0);
}

void Pkcs11Module::Fail(const char *call, CK_RV rv) const {
  throw HalvoException(
      StrPrintf("%s failed in PKCS#11 module %s: %s", call, name_.c_str(), P11KitFunctions().errorText(rv)));
}

void Pkcs11Modules::ReleaseConfigured::operator()(CK_FUNCTION_LIST **modules) const {
  P11KitFunctions().releaseModules(modules);
}

void Pkcs11Modules::ReleaseNamed::operator()(CK_FUNCTION_LIST *module) const {
  P11KitFunctions().releaseModule(module);
}

Pkcs11Modules::Pkcs11Modules() {
  // The setting names code to load: a program running with raised privileges
  // (setuid, file capabilities) ignores it, as p11-kit ignores user
  // configuration then.
  const char *setting = secure_getenv(Tarsel::Settings::kPkcs11Module);
  if (!setting || !*setting) {
    LoadConfigured();
    // The configured list ends with a null entry, which stops this loop.
    for (CK_FUNCTION_LIST **each = configured_.get(); *each; ++each)
      modules_.emplace_back(*each, ConfiguredName(*each));
    // Unlike the named cases below, a failing module here may be dropped instead of failing the
    // whole constructor.
    InitializeConfigured();
    return;
  }
  if (std::strchr(setting, '/')) {
    LoadFile(setting, setting);
  } else {
    // A name: a module of p11-kit's configuration, else a file of its folder.
    LoadConfigured();
    // The configured list stays held in configured_, which owns the function list this module
    // points to.
    if (CK_FUNCTION_LIST *module = P11KitFunctions().moduleForName(configured_.get(), setting))
      modules_.emplace_back(module, setting);
    else
      LoadFile(setting, ModuleFileInFolder(setting));
  }
  // A module named in the setting is the only one wanted, so any failure to initialize throws,
  // critical or not.
  for (Pkcs11Module &module : modules_) module.Initialize();
}

// p11-kit's own rule for the modules of its configuration
// (p11_kit_modules_initialize): one not marked critical that fails to
// initialize is left out.
void Pkcs11Modules::InitializeConfigured() {
  std::vector<Pkcs11Module> started;
  for (Pkcs11Module &module : modules_) {
    try {
      module.Initialize();
      // The entry left behind in modules_ is moved-from, and a module that failed was never marked
      // initialized, so replacing modules_ below finalizes neither.
      started.push_back(std::move(module));
    } catch (const HalvoException &error) {
      if (module.IsCritical()) throw;
      Tarsel::Log("warning: %s; the module is left out, as it is not marked critical", error.what());
    }
  }
  // The modules that started keep their order from the configuration.
  modules_ = std::move(started);
}

void Pkcs11Modules::LoadConfigured() {
  // A null array is a failure, explained by p11-kit's last message.
  configured_.reset(P11KitFunctions().loadModules(nullptr, 0));
  if (configured_) return;
  const char *message = P11KitFunctions().message();
  throw HalvoException(StrPrintf("Cannot load the PKCS#11 modules of the p11-kit configuration: %s",
                                 message ? message : "unknown reason"));
}

void Pkcs11Modules::LoadFile(const std::string &name, const std::string &file) {
  // The constructor calls this at most once, so named_ holds the only module loaded from a file.
  named_.reset(P11KitFunctions().loadModule(file.c_str(), 0));
  if (!named_)
    throw HalvoException(StrPrintf("Cannot load PKCS#11 module %s: %s", name.c_str(), LoadFailureReason().c_str()));
  modules_.emplace_back(named_.get(), name);
}

std::string Pkcs11Text(const CK_UTF8CHAR *field, std::size_t size) {
  // The fields are fixed-size and space-padded: a NUL, if any, cuts the field first, then the
  // trailing spaces go, so a 32-byte label of "My token" and 24 spaces gives "My token".
  const auto *end = static_cast<const CK_UTF8CHAR *>(std::memchr(field, '\0', size));
  const std::size_t length = end ? static_cast<std::size_t>(end - field) : size;
  return std::string(reinterpret_cast<const char *>(field), P11KitFunctions().unpaddedLength(field, length));
}

// Both bytes print as unsigned numbers, so {2, 40} gives "2.40".
std::string Pkcs11Version(const CK_VERSION &version) { return StrPrintf("%u.%u", version.major, version.minor); }

}  // namespace OstrelCtl::Hardware
