/*
 * Compares each setting kept for boot with the value in force now, and reports drift and whether a
 * restore would bring the setting back. Each kind reads two values into a Reading: the kept one
 * from its record and the live one from the host. Attempt and AttemptKept turn a HalvoException
 * into an unreadable Reading carrying the exception's message. Compare then folds each pair into
 * one KeptSetting. KeptByBootUnit covers power policy, hyperthreading and huge pages. The USB, PCI
 * passthrough, SR-IOV and reset-method functions walk their records, optionally only those for one
 * device, and ListKeptSettings joins everything in that order.
 */
#include "ostrelctl/kept/KeptSettings.h"

#include <algorithm>
#include <memory>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/PowerInfo.h"
#include "ostrelctl/Usb.h"
#include "ostrelctl/cpu/CpuInfoImpl.h"
#include "ostrelctl/memory/HugePages.h"
#include "ostrelctl/pci/PciAddress.h"
#include "ostrelctl/pci/PciDeviceImpl.h"
#include "ostrelctl/pci/PciHost.h"
#include "ostrelctl/pci/ResetMethods.h"
#include "ostrelctl/pci/Sriov.h"
#include "ostrelctl/util/Attribute.h"
#include "ostrelctl/util/SettingRecord.h"
#include "tarselbase/Text.h"

namespace OstrelCtl::Hardware {

namespace {

using Halvo::Lib::HalvoException;

// Used as inForce for a device that is not there, and as kept when a record reads as missing.
const char kAbsent[] = "absent";

// A value as text, or why it could not be read.
struct Reading {
  // The value when readable is true; otherwise the reason it could not be read.
  std::string text;
  bool readable = true;
};

Reading Unreadable(std::string reason) { return {std::move(reason), false}; }

template <typename Read>
Reading Attempt(Read read) {
  // Only HalvoException is turned into a Reading; any other exception passes up to the caller.
  try {
    return {read(), true};
  } catch (const HalvoException &failure) {
    return Unreadable(failure.GetDetailedMessage());
  }
}

// A record that may be missing (nullopt: nothing kept, no setting) or
// unreadable (a setting whose kept value says why).
template <typename ReadKept>
std::optional<Reading> AttemptKept(ReadKept readKept) {
  try {
    std::optional<std::string> kept = readKept();
    if (!kept) return std::nullopt;
    return Reading{std::move(*kept), true};
  } catch (const HalvoException &failure) {
    return Unreadable(failure.GetDetailedMessage());
  }
}

// Drift is set when either side is unreadable or the two texts differ. Restorable stays true with
// no drift, and with drift only when both sides read and the restore would not leave the setting
// alone. Example: kept "on" against in force "off" gives drift and restorable; the same with
// leftAsItIs gives drift and not restorable; an unreadable side gives drift and not restorable.
KeptSetting Compare(const char *setting, const std::string &record, const Reading &kept, const Reading &inForce,
                    const char *restoredBy, bool leftAsItIs = false) {
  const bool readable = kept.readable && inForce.readable;
  const bool drift = !readable || kept.text != inForce.text;
  return {.setting = setting,
          .record = Util::HostPath(record),
          .kept = kept.text,
          .inForce = inForce.text,
          .drift = drift,
          .restorable = !drift || (readable && !leftAsItIs),
          .restoredBy = restoredBy};
}

const char *OnOff(bool on) { return on ? "on" : "off"; }

void AddPowerPolicy(std::vector<KeptSetting> &settings) {
  const std::optional<Reading> kept = AttemptKept([]() -> std::optional<std::string> {
    const std::optional<Halvo::Hardware::PowerInfo::Policy> stored = Halvo::Hardware::PowerInfo::GetStoredPowerPolicy();
    if (!stored) return std::nullopt;
    return stored->shortName;
  });
  // No stored policy means no setting at all, unlike an unreadable record, which still becomes an
  // entry.
  if (!kept) return;
  const Reading inForce = Attempt([] { return Halvo::Hardware::PowerInfo::GetCurrentPowerPolicy().shortName; });
  settings.push_back(Compare("power policy", Util::kPowerPolicyRecord, *kept, inForce, kRestoredByBootUnit));
}

void AddHyperthreading(std::vector<KeptSetting> &settings) {
  const std::optional<Reading> kept = AttemptKept([]() -> std::optional<std::string> {
    const std::optional<bool> stored = CpuInfoImpl().GetStoredHyperthreading();
    if (!stored) return std::nullopt;
    return OnOff(*stored);
  });
  if (!kept) return;
  // A kernel without the control, or one that forced it off, keeps it as it is.
  bool leftAsItIs = false;
  const Reading inForce = Attempt([&] {
    CpuInfoImpl cpus;
    // Set before the enabled state is read. If the read throws, the unreadable in-force value
    // already makes the setting not restorable, whatever leftAsItIs holds.
    leftAsItIs = !cpus.GetHyperthreadingChangeable();
    return std::string(OnOff(cpus.GetHyperthreadingEnabled()));
  });
  settings.push_back(
      Compare("hyperthreading", Util::kHyperthreadingRecord, *kept, inForce, kRestoredByBootUnit, leftAsItIs));
}

void AddHugePages(std::vector<KeptSetting> &settings) {
  // The pools come from the record names, so each record file yields one setting. A record that is
  // missing when read, or holds no count, throws, and Attempt turns that into an unreadable kept
  // value.
  for (const HugePageCount &pool : KeptHugePagePools()) {
    const Reading kept = Attempt([&] { return DescribeHugePageCount(ReadKeptHugePageCount(pool)); });
    const Reading inForce = Attempt([&] { return DescribeHugePageCount(ReadHugePageCountInForce(pool)); });
    settings.push_back(Compare("huge pages", HugePageRecordPath(pool), kept, inForce, kRestoredByBootUnit));
  }
}

// What the record's devices say now: the driver of the one it names.
Reading UsbInForce(const KeptUsbRecord &record) {
  // No device matched the record: reported as absent. Several devices matched: reported as
  // unreadable, with the first two named, so the entry shows drift and is not restorable.
  if (record.busIds.empty()) return Unreadable(kAbsent);
  if (record.busIds.size() > 1)
    return Unreadable("named alike by " + Tarsel::Text::Abbreviated(record.busIds[0]) + " and " +
                      Tarsel::Text::Abbreviated(record.busIds[1]) + ": left to the host");
  return {record.driver.empty() ? "no driver" : record.driver, true};
}

// The addresses kept in folder: all, or only the one asked for.
std::vector<std::string> KeptAddresses(const char *folder, const std::optional<std::string> &only) {
  std::vector<std::string> addresses = KeptPciAddresses(Util::HostRoot::Current(), folder);
  // Filtering happens after listing, so an address with no record yields an empty list rather than
  // an error.
  if (only) std::erase_if(addresses, [&](const std::string &address) { return address != *only; });
  return addresses;
}

// What read gives for the function at address, or that it is absent. The
// address comes from a record's name, so it is checked before it reaches a
// path.
template <typename Read>
Reading FunctionInForce(const std::string &address, Read read) {
  // The address is parsed before it is placed in a sysfs path; a name that does not parse becomes
  // an unreadable value instead of a path lookup.
  if (!PciAddress::Parse(address, 4, PciAddress::kMaxSegmentDigits))
    return Unreadable("not the address of a PCI function: " + Tarsel::Text::Quoted(address));
  if (!Util::HostRoot::Current().Exists(PciHost::FunctionPath(address))) return Unreadable(kAbsent);
  return Attempt(read);
}

// "vfio-pci 8086:10fb", or "vfio-pci" for a record written before the ids
// were kept.
std::string PassthroughText(const std::string &driver, const std::string &deviceIds) {
  return deviceIds.empty() ? driver : driver + " " + deviceIds;
}

}  // namespace

std::vector<KeptSetting> KeptByBootUnit() {
  std::vector<KeptSetting> settings;
  AddPowerPolicy(settings);
  AddHyperthreading(settings);
  AddHugePages(settings);
  return settings;
}

std::vector<KeptSetting> KeptUsbPassthrough(const std::optional<std::string> &busId) {
  std::vector<KeptSetting> settings;
  const Util::HostRoot root = Util::HostRoot::Current();
  for (const KeptUsbRecord &record : ListKeptUsbRecords()) {
    // A busId matches a record when it is any one of the record's ids.
    if (busId && std::find(record.busIds.begin(), record.busIds.end(), *busId) == record.busIds.end()) continue;
    const Reading kept =
        Attempt([&] { return Util::ReadRecord(root, record.path, {kUsbPassthroughDriver}).value_or(kAbsent); });
    settings.push_back(Compare("usb passthrough", record.path, kept, UsbInForce(record), kRestoredByUsbRule));
  }
  return settings;
}

std::vector<KeptSetting> KeptPciPassthrough(const std::optional<std::string> &address) {
  std::vector<KeptSetting> settings;
  const auto host = std::make_shared<PciHost>();
  for (const std::string &function : KeptAddresses(Util::kPciPassthroughRecords, address)) {
    const std::string path = PciHost::ConfigurationPath(function);
    std::optional<PassthroughRecord> record;
    // Runs before the in-force read, which needs record to choose its text and set otherIds. If
    // parsing fails, record stays empty and the in-force text then includes the ids.
    const Reading kept = Attempt([&] {
      const std::string text = Util::ReadOptionalAttribute(host->Root(), path).value_or("");
      record = ParsePassthroughRecord(text);
      if (!record) Util::ThrowBadContent(path, "holds " + Tarsel::Text::Quoted(text) + ", not a passthrough");
      return PassthroughText(record->driver, record->deviceIds);
    });
    bool otherIds = false;
    const Reading inForce = FunctionInForce(function, [&] {
      const PciDeviceImpl device(host, function);
      const std::string ids = DeviceIdsText(device.GetVendorId(), device.GetDeviceId());
      // Set when the record names ids and the device now has others. For example, record
      // "8086:10fb" against a device reading "8086:1528" gives drift that the restore leaves
      // alone.
      otherIds = record && !record->deviceIds.empty() && record->deviceIds != ids;
      // A record without ids holds only the driver, so the in-force text drops the ids too,
      // keeping the two comparable as text.
      return PassthroughText(device.CurrentDriver().value_or("none"), record && record->deviceIds.empty() ? "" : ids);
    });
    settings.push_back(Compare("pci passthrough", path, kept, inForce, kRestoredByPciRule, otherIds));
  }
  return settings;
}

std::vector<KeptSetting> KeptSriov(const std::optional<std::string> &address) {
  std::vector<KeptSetting> settings;
  Sriov sriov;
  for (const std::string &function : KeptAddresses(Util::kSriovRecords, address)) {
    std::optional<SriovRecord> record;
    const Reading kept = Attempt([&] {
      // Again the kept read comes first, because the in-force lambda checks record.
      record = sriov.Kept(function);
      return record ? SriovRecordText(*record) : kAbsent;
    });
    // As the restore finds it: it leaves other ids, and other virtual
    // functions in place, as they are.
    bool leftAsItIs = false;
    const Reading inForce = FunctionInForce(function, [&] {
      const PhysicalFunction pf = sriov.Function(function);
      // Left as it is when the ids differ, or when the function already has a nonzero number of
      // virtual functions other than the kept one. For example, a record of 4 with 0 now is
      // restorable; with 2 now it is not.
      leftAsItIs =
          record && (pf.deviceIds != record->deviceIds || (pf.currentVfs != 0 && pf.currentVfs != record->vfCount));
      // An autoprobe value that cannot be read is shown as true.
      return SriovRecordText({pf.currentVfs, pf.deviceIds, pf.autoprobe.value_or(true)});
    });
    settings.push_back(Compare("sriov", Sriov::RecordPath(function), kept, inForce, kRestoredByPciRule, leftAsItIs));
  }
  return settings;
}

std::vector<KeptSetting> KeptResetMethods(const std::optional<std::string> &address) {
  std::vector<KeptSetting> settings;
  const ResetMethods methods;
  for (const std::string &function : KeptAddresses(Util::kResetMethodRecords, address)) {
    std::optional<ResetMethodRecord> record;
    const Reading kept = Attempt([&] {
      record = methods.Kept(function);
      return record ? ResetMethodRecordText(*record) : kAbsent;
    });
    bool otherIds = false;
    const Reading inForce = FunctionInForce(function, [&] {
      const std::string ids = methods.IdsOf(function);
      // The ids are compared as whole text, so any difference, including a record with empty ids,
      // marks the entry as left alone.
      otherIds = record && record->deviceIds != ids;
      return ResetMethodRecordText({methods.InForce(function), ids});
    });
    settings.push_back(
        Compare("reset method", ResetMethods::RecordPath(function), kept, inForce, kRestoredByPciRule, otherIds));
  }
  return settings;
}

std::vector<KeptSetting> ListKeptSettings() {
  std::vector<KeptSetting> settings = KeptByBootUnit();
  // Each kind is called with nullopt, so every record of every kind is listed, after the boot
  // unit's settings.
  for (auto kind : {KeptUsbPassthrough, KeptPciPassthrough, KeptSriov, KeptResetMethods})
    for (KeptSetting &setting : kind(std::nullopt)) settings.push_back(std::move(setting));
  return settings;
}

}  // namespace OstrelCtl::Hardware
