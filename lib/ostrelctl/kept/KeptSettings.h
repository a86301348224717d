#pragma once
// One view of every setting the host keeps for boot: each record under
// etc/rivivodoz beside the value in force now, and what puts it back. Read
// only: `hardware kept list` shows it, `rivivodoz-restore --dry-run` says
// from it what a run would do.
//
// Boot order is not here: the firmware keeps it in its own variables, with
// no record of ours to drift from.

#include <optional>
#include <string>
#include <vector>

namespace OstrelCtl::Hardware {

// What puts the kept settings back.
inline constexpr char kRestoredByBootUnit[] = "rivivodoz-restore.service";
inline constexpr char kRestoredByPciRule[] = "90-rivivodoz-passthrough.rules";
inline constexpr char kRestoredByUsbRule[] = "91-rivivodoz-usb-passthrough.rules";

struct KeptSetting {
  // "power policy", "hyperthreading", "huge pages", "usb passthrough", "pci
  // passthrough", "sriov", "reset method".
  std::string setting;
  // "/etc/rivivodoz/sriov/pci-0000:04:00.0", as beneath the host root.
  std::string record;
  // What the record keeps, in the same words as inForce, so that the two
  // compare as text; for a record that cannot be read, why.
  std::string kept;
  // The value in force now; "absent" for a device that is not there, or why
  // it cannot be read.
  std::string inForce;
  // Whether kept and inForce differ, or either could not be read.
  bool drift = false;
  // Whether kept is in force, or rivivodoz-restore would put it in force:
  // false when a record or the value in force cannot be read, the device is
  // absent, or the restore would leave it as it is (other device ids, other
  // virtual functions in place, a kernel that cannot switch hyperthreading).
  bool restorable = true;
  std::string restoredBy;
};

// Every kept setting, in the order of the kinds above and each kind's
// records in name order. A record that cannot be read is one setting with
// drift, not a failure of the whole list.
std::vector<KeptSetting> ListKeptSettings();

// The settings of one kind, those that rivivodoz-restore puts back with the
// same words: the boot unit's (power policy, hyperthreading, huge pages),
// the USB passthrough of every record or of those naming the device at
// busId, and each PCI kind for every function or the one at address.
std::vector<KeptSetting> KeptByBootUnit();
std::vector<KeptSetting> KeptUsbPassthrough(const std::optional<std::string> &busId = std::nullopt);
std::vector<KeptSetting> KeptPciPassthrough(const std::optional<std::string> &address = std::nullopt);
std::vector<KeptSetting> KeptSriov(const std::optional<std::string> &address = std::nullopt);
std::vector<KeptSetting> KeptResetMethods(const std::optional<std::string> &address = std::nullopt);

}  // namespace OstrelCtl::Hardware
