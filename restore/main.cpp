// rivivodoz-restore: puts back at boot the settings that the commands keep
// under /etc/rivivodoz (beneath the host root, as the commands see it).
//
//   rivivodoz-restore             the power policy, hyperthreading and huge pages
//   rivivodoz-restore usb BUSID   the passthrough of the USB device BUSID
//   rivivodoz-restore pci ADDRESS the passthrough of the PCI function ADDRESS
//   rivivodoz-restore sriov ADDRESS the virtual functions of the PCI function ADDRESS
//   rivivodoz-restore resetmethod ADDRESS the reset methods of the PCI function ADDRESS
//   rivivodoz-restore --dry-run [...]  says what the same run would do, and does nothing
//
// One line on standard error (the journal, under systemd) for each setting
// stored: what changed, that it was in force already, or why it could not be
// put back. Nothing stored, nothing said. Exit status 0 when every stored
// setting is in force, 1 when one could not be put back, 2 for a wrong
// command line.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/PowerInfo.h"
#include "ostrelctl/Usb.h"
#include "ostrelctl/cpu/CpuInfoImpl.h"
#include "ostrelctl/kept/KeptSettings.h"
#include "ostrelctl/memory/HugePages.h"
#include "ostrelctl/pci/PciInfoImpl.h"
#include "ostrelctl/pci/ResetMethods.h"
#include "ostrelctl/pci/Sriov.h"
#include "tarselbase/Text.h"

namespace {

using Halvo::Hardware::PowerInfo;

void Say(const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The host library's reason for a failure, with its detail where it has one.
std::string ReasonOf(const Tarsel::Failure &failure) {
  const auto *host = dynamic_cast<const Halvo::Lib::HalvoException *>(&failure);
  return host ? host->GetDetailedMessage() : failure.GetMessage();
}

// Runs put, which says what it did; a failure is said and counted.
template <typename Put>
bool Attempt(const char *setting, Put put) {
  try {
    put();
    return true;
  } catch (const Tarsel::Failure &failure) {
    Say(std::string(setting) + ": " + ReasonOf(failure));
    return false;
  }
}

bool RestorePowerPolicy() {
  return Attempt("power policy", [] {
    const std::optional<PowerInfo::Policy> stored = PowerInfo::GetStoredPowerPolicy();
    if (!stored) return;
    const PowerInfo::Policy before = PowerInfo::GetCurrentPowerPolicy();
    if (before.id == stored->id) return Say("power policy: " + stored->shortName + " in force already");
    PowerInfo::SetCurrentPowerPolicy(stored->id);
    Say("power policy: " + stored->shortName + " set (was " + before.shortName + ")");
  });
}

bool RestoreHyperthreading() {
  return Attempt("hyperthreading", [] {
    OstrelCtl::Hardware::CpuInfoImpl cpus;
    const std::optional<bool> stored = cpus.GetStoredHyperthreading();
    if (!stored) return;
    const char *word = *stored ? "on" : "off";
    if (cpus.GetHyperthreadingEnabled() == *stored) return Say(std::string("hyperthreading: ") + word + " already");
    cpus.SetHyperthreadingEnabled(*stored);
    Say(std::string("hyperthreading: switched ") + word);
  });
}

// One line per kept count; a count the kernel cannot give is said with what it
// gave, and does not hold up the others.
bool RestoreHugePages() {
  using namespace OstrelCtl::Hardware;
  std::vector<HugePageCount> pools;
  if (!Attempt("huge pages", [&] { pools = KeptHugePagePools(); })) return false;
  bool allInForce = true;
  for (const HugePageCount &pool : pools)
    allInForce &= Attempt("huge pages", [&] {
      const HugePageCount kept = ReadKeptHugePageCount(pool);
      const HugePageChange change = SetHugePageCount(kept);
      const std::string what = "huge pages: " + DescribeHugePageCount(kept);
      Say(change.before == change.after ? what + " in force already"
                                        : what + " set (was " + std::to_string(change.before) + ")");
    });
  return allInForce;
}

bool RestoreUsb(const std::string &busId) {
  return Attempt("usb passthrough", [&] {
    if (OstrelCtl::Hardware::RestoreUsbPassthrough(busId))
      Say("usb passthrough: device " + Tarsel::Text::Abbreviated(busId) + " passed through");
  });
}

bool RestorePci(const std::string &address) {
  return Attempt("pci passthrough", [&] {
    using Restored = OstrelCtl::Hardware::PciInfoImpl::Restored;
    const Restored restored = OstrelCtl::Hardware::PciInfoImpl().RestorePassthrough(address);
    if (restored == Restored::NothingKept) return;
    // The address was checked: it is a function's address.
    Say("pci passthrough: function " + address +
        (restored == Restored::Now ? " passed through" : " passed through already"));
  });
}

// The address is checked before it is shown: the udev rule passes the kernel's name.
bool RestoreSriov(const std::string &address) {
  return Attempt("sriov", [&] {
    using Restored = OstrelCtl::Hardware::Sriov::Restored;
    const Restored restored = OstrelCtl::Hardware::Sriov().Restore(address);
    if (restored == Restored::NothingKept) return;
    Say("sriov: function " + address +
        (restored == Restored::Now ? " virtual functions made" : " virtual functions in place already"));
  });
}

// The address is checked before it is shown: the udev rule passes the kernel's name.
bool RestoreResetMethods(const std::string &address) {
  return Attempt("reset method", [&] {
    using Restored = OstrelCtl::Hardware::ResetMethods::Restored;
    const Restored restored = OstrelCtl::Hardware::ResetMethods().Restore(address);
    if (restored == Restored::NothingKept) return;
    Say("reset method: function " + address + (restored == Restored::Now ? " set" : " in force already"));
  });
}

// The dry run: what the same words would put back, read from the kept
// settings. A setting that cannot be put back (its record or its device
// unreadable or absent, or one the run leaves as it is) makes the status 1,
// as the run's failure would.
bool SayWhatWouldBeDone(const std::vector<OstrelCtl::Hardware::KeptSetting> &settings) {
  bool allPutBack = true;
  for (const OstrelCtl::Hardware::KeptSetting &setting : settings) {
    const std::string what = setting.setting + " " + setting.record + ": ";
    if (!setting.drift)
      Say(what + setting.kept + " in force already");
    else if (setting.restorable)
      Say(what + "would set " + setting.kept + " (now " + setting.inForce + ")");
    else
      Say(what + "cannot be put back: kept " + setting.kept + ", in force " + setting.inForce);
    allPutBack &= setting.restorable;
  }
  return allPutBack;
}

// The kept settings that the same words without --dry-run put back; nullopt
// for words that name none.
std::optional<std::vector<OstrelCtl::Hardware::KeptSetting>> SelectKept(int argc, char **argv) {
  using namespace OstrelCtl::Hardware;
  if (argc == 0) return KeptByBootUnit();
  if (argc != 2) return std::nullopt;
  const std::string_view verb = argv[0];
  const std::string operand = argv[1];
  if (verb == "usb") return KeptUsbPassthrough(operand);
  if (verb == "pci") return KeptPciPassthrough(operand);
  if (verb == "sriov") return KeptSriov(operand);
  if (verb == "resetmethod") return KeptResetMethods(operand);
  return std::nullopt;
}

const char kUsage[] =
    "usage: rivivodoz-restore [--dry-run] [usb BUSID | pci ADDRESS | sriov ADDRESS | resetmethod ADDRESS] "
    "(--help says more)";

int DryRun(int argc, char **argv) {
  std::optional<std::vector<OstrelCtl::Hardware::KeptSetting>> settings;
  const bool read = Attempt("dry run", [&] { settings = SelectKept(argc, argv); });
  if (!read) return 1;
  if (!settings) {
    Say(kUsage);
    return 2;
  }
  return SayWhatWouldBeDone(*settings) ? 0 : 1;
}

// What --help says: what the program is for, beside its usage.
const char kHelp[] =
    "Puts back the settings that rivivodoz keeps under /etc/rivivodoz (beneath RIVIVODOZ_SYSROOT, when set).\n"
    "\n"
    "  rivivodoz-restore                      the power policy, hyperthreading and huge pages; run at boot\n"
    "                                         by rivivodoz-restore.service\n"
    "  rivivodoz-restore usb BUSID            the passthrough of a USB device\n"
    "  rivivodoz-restore pci ADDRESS          the passthrough of a PCI function\n"
    "  rivivodoz-restore sriov ADDRESS        the virtual functions of a PCI physical function\n"
    "  rivivodoz-restore resetmethod ADDRESS  the reset methods of a PCI function\n"
    "\n"
    "The udev rules run the last four when a device appears. One line on standard error for each setting\n"
    "kept: what changed, that it was in force already, or why it could not be put back. Exit status 0 when\n"
    "every kept setting is in force, 1 when one could not be put back, 2 for a wrong command line.\n"
    "\n"
    "  rivivodoz-restore --dry-run [...]      changes nothing: says for each setting the same words would put\n"
    "                                         back what it would set (and what is in force now), that it is\n"
    "                                         in force already, or why it cannot be put back (status 1).\n"
    "                                         `rivivodoz hardware kept list` shows every kept setting.\n";

}  // namespace

int main(int argc, char **argv) {
  const std::string_view verb = argc > 1 ? argv[1] : "";
  if (argc == 2 && (verb == "--help" || verb == "-h")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (verb == "--dry-run") return DryRun(argc - 2, argv + 2);
  if (argc == 1) {
    // Both are tried: one that cannot be put back does not hold up the other.
    const bool policy = RestorePowerPolicy();
    const bool hyperthreading = RestoreHyperthreading();
    const bool hugePages = RestoreHugePages();
    return policy && hyperthreading && hugePages ? 0 : 1;
  }
  if (argc == 3 && verb == "usb") return RestoreUsb(argv[2]) ? 0 : 1;
  if (argc == 3 && verb == "pci") return RestorePci(argv[2]) ? 0 : 1;
  if (argc == 3 && verb == "sriov") return RestoreSriov(argv[2]) ? 0 : 1;
  if (argc == 3 && verb == "resetmethod") return RestoreResetMethods(argv[2]) ? 0 : 1;
  Say(kUsage);
  return 2;
}
