#pragma once
// The reset methods of PCI functions: which ways of resetting a function the
// kernel may take, in which order (vfio-pci resets a function before and
// after a guest has it). The kernel lists them in the function's
// reset_method; writing "default" there puts back every method the function
// supports, in the kernel's own order. A choice is kept for boot.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrelctl/HostRoot.h"

namespace OstrelCtl::Hardware {

// "flr,bus": each a method the kernel knows, none twice, at least one.
// Throws HalvoException (invalid) naming what is wrong and the known methods.
std::vector<std::string> ParseResetMethods(std::string_view text);

// What is kept for a function: "flr,bus 8086:10fb".
struct ResetMethodRecord {
  std::vector<std::string> methods;
  std::string deviceIds;
};
// nullopt for any text the tool does not write.
std::optional<ResetMethodRecord> ParseResetMethodRecord(std::string_view text);
std::string ResetMethodRecordText(const ResetMethodRecord &record);

// Writes text to the reset_method file at path: 0, or the errno value of the
// refusal. Tests stand in for a kernel that refuses what a function lacks.
using ResetMethodWriter = std::function<int(const Util::HostRoot &, const std::string &path, const std::string &text)>;

class ResetMethods {
 public:
  ResetMethods();
  explicit ResetMethods(ResetMethodWriter write);

  // Puts methods in force (none: the kernel's default), reads them back and
  // keeps them for boot (the default needs no record). Throws (absent) for
  // no such function, (invalid) for a function without reset methods or a
  // method it does not support, naming those it does; whatever fails leaves
  // the methods in force before.
  void Set(const std::string &address, const std::vector<std::string> &methods);

  // "etc/rivivodoz/reset-method/pci-<address>".
  static std::string RecordPath(const std::string &address);

  // The record kept for the function, nullopt when none is; a record the
  // tool did not write throws (invalid), naming it.
  std::optional<ResetMethodRecord> Kept(const std::string &address) const;
  // The methods in force. Throws (absent) for no such function, (invalid)
  // for one without reset methods.
  std::vector<std::string> InForce(const std::string &address) const;
  // "8086:10fb": the ids the function has now.
  std::string IdsOf(const std::string &address) const;

  enum class Restored { NothingKept, Already, Now };
  // Puts the kept methods back when the function appears. Throws (invalid)
  // when the record was kept for other ids than the function's.
  Restored Restore(const std::string &address);

 private:
  // "sys/bus/pci/devices/<address>/reset_method".
  static std::string Path(const std::string &address);
  // Writes methods (none: the default) and reads them back; a method the
  // function lacks is named with those it supports. Any failure leaves
  // before in force.
  void Change(const std::string &address, const std::vector<std::string> &before,
              const std::vector<std::string> &methods) const;
  [[noreturn]] void ThrowUnsupported(const std::string &address, const std::vector<std::string> &methods) const;
  void PutBack(const std::string &address, const std::vector<std::string> &before) const;

  Util::HostRoot root_;
  ResetMethodWriter write_;
};

}  // namespace OstrelCtl::Hardware
