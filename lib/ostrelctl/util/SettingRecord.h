#pragma once
// Records of the settings the host keeps across reboots: what a change put
// in force, written once it succeeded, for the boot service and the udev
// rules to put back. Each record is one small file beneath the host root
// holding one word, replaced whole (HostRoot::ReplaceFile), so a kill at any
// moment leaves the old record or the new one.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostRoot.h"
#include "tarselbase/Log.h"

namespace OstrelCtl::Util {

// The power policy's short name.
inline constexpr char kPowerPolicyRecord[] = "etc/rivivodoz/power-policy";
// "on" or "off".
inline constexpr char kHyperthreadingRecord[] = "etc/rivivodoz/hyperthreading";
// One record per USB device kept passed through, named after the device.
inline constexpr char kUsbPassthroughRecords[] = "etc/rivivodoz/usb-passthrough";
// One record per huge page size and NUMA node, holding the count of pages:
// hugepages-2048kB-node1, or hugepages-2048kB on a host without NUMA nodes.
inline constexpr char kHugePageRecords[] = "etc/rivivodoz/hugepages";
// One record per PCI function, named "pci-<address>": the passthrough kept
// for it, its count of virtual functions, its reset methods.
inline constexpr char kPciPassthroughRecords[] = "etc/rivivodoz/passthrough";
inline constexpr char kSriovRecords[] = "etc/rivivodoz/sriov";
inline constexpr char kResetMethodRecords[] = "etc/rivivodoz/reset-method";

// "etc/rivivodoz/sriov/pci-0000:04:00.0" for folder kSriovRecords.
std::string PciRecordPath(const char *folder, const std::string &address);
// The addresses of the functions that folder (one of the three above) keeps
// a record for, in name order; names that are no such record are passed over.
std::vector<std::string> KeptPciAddresses(const HostRoot &root, const char *folder);

// The word a record holds, or nullopt when there is none. A record holding
// anything but one of allowed throws HalvoException "Cannot read /path:
// holds none of ..." (invalid): it was not written by the tool.
std::optional<std::string> ReadRecord(const HostRoot &root, const std::string &path,
                                      std::initializer_list<std::string_view> allowed);

// For a command that shows a kept setting beside the one in force: what
// readStored gives (GetStoredPowerPolicy, say), or nullopt when the record
// cannot be read, said in a warning that names the file, what it holds and the
// field left empty. The setting in force stays readable: a bad record hides
// nothing but itself. (rivivodoz-restore, which has nothing else to show,
// reports the record's failure as its own.)
template <typename ReadStored>
auto StoredOrUnknown(ReadStored readStored, const char *field) -> decltype(readStored()) {
  try {
    return readStored();
  } catch (const Halvo::Lib::HalvoException &error) {
    Tarsel::Log("warning: %s; %s is left empty", error.what(), field);
    return std::nullopt;
  }
}

// Keeps word in the record, unless it holds it already.
void WriteRecord(const HostRoot &root, const std::string &path, const std::string &word);

}  // namespace OstrelCtl::Util
