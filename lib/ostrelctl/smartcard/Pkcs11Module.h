#pragma once
// PKCS#11 modules, loaded and initialized through p11-kit.

#include <p11-kit/p11-kit.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace OstrelCtl::Hardware {

// One loaded module, finalized on destruction once it is initialized.
class Pkcs11Module {
 public:
  Pkcs11Module(CK_FUNCTION_LIST *functions, std::string name) : functions_(functions), name_(std::move(name)) {}
  Pkcs11Module(Pkcs11Module &&other) noexcept;
  Pkcs11Module &operator=(Pkcs11Module &&) = delete;
  ~Pkcs11Module();

  // Throws HalvoException naming the module when it refuses.
  void Initialize();
  // Whether p11-kit's configuration marks the module "critical: yes".
  bool IsCritical() const;

  CK_FUNCTION_LIST &Functions() const { return *functions_; }
  // The p11-kit configuration's name of the module, or the setting's text.
  const std::string &Name() const { return name_; }

  // HalvoException "C_GetSlotList failed in PKCS#11 module softhsm2: Internal error".
  [[noreturn]] void Fail(const char *call, CK_RV rv) const;

 private:
  CK_FUNCTION_LIST *functions_;
  std::string name_;
  bool initialized_ = false;
};

// The modules in use, all initialized; finalized and released on destruction.
class Pkcs11Modules {
 public:
  // The one module that RIVIVODOZ_PKCS11_MODULE names, else every module
  // that p11-kit's configuration enables for this program, in p11-kit's order
  // (priority, then name). The setting holds a path (any text with a "/"), or
  // a name: that of a module of p11-kit's configuration ("softhsm2"), else a
  // file in p11-kit's module folder, ".so" optional ("opensc-pkcs11"). Throws HalvoException naming a module that
  // cannot be loaded or initialized. A configured module not marked critical is left out, as p11-kit leaves it out,
  // when it cannot be loaded, or (with a warning in the log) when it cannot be initialized: a software token whose
  // store only root may read refuses other users so.
  Pkcs11Modules();

  const std::vector<Pkcs11Module> &Get() const { return modules_; }

 private:
  // Each throws HalvoException naming what could not be loaded.
  void LoadConfigured();
  void LoadFile(const std::string &name, const std::string &file);
  void InitializeConfigured();

  struct ReleaseConfigured {
    void operator()(CK_FUNCTION_LIST **modules) const;
  };
  struct ReleaseNamed {
    void operator()(CK_FUNCTION_LIST *module) const;
  };

  // Released after modules_ has finalized them: members go in reverse order.
  std::unique_ptr<CK_FUNCTION_LIST *, ReleaseConfigured> configured_;
  std::unique_ptr<CK_FUNCTION_LIST, ReleaseNamed> named_;
  std::vector<Pkcs11Module> modules_;
};

// A fixed-size PKCS#11 text field without its blank padding (nor anything
// after a NUL, which some modules pad with).
std::string Pkcs11Text(const CK_UTF8CHAR *field, std::size_t size);
template <std::size_t Size>
std::string Pkcs11Text(const CK_UTF8CHAR (&field)[Size]) {
  return Pkcs11Text(field, Size);
}

// "major.minor".
std::string Pkcs11Version(const CK_VERSION &version);

}  // namespace OstrelCtl::Hardware
