/*
 * Reads and changes the SR-IOV state of PCI physical functions through their sriov_* attributes,
 * and keeps the chosen virtual function count, device ids and autoprobe setting in a record file
 * for boot. Read builds a PhysicalFunction snapshot; SetCount, ChangeCount and Set compare against
 * that snapshot instead of rereading. A change between two non-zero counts passes through zero,
 * and a failed step tries to bring back the earlier count and autoprobe setting. Set couples the
 * change with its record and undoes the change if the record cannot be written. Restore applies a
 * record under the SR-IOV host lock only when the function still has the kept ids and no other
 * count is in place.
 */
#include "ostrelctl/pci/Sriov.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostLock.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/pci/PciAddress.h"
#include "ostrelctl/pci/PciDeviceImpl.h"
#include "ostrelctl/pci/PciHost.h"
#include "ostrelctl/util/Attribute.h"
#include "ostrelctl/util/SettingRecord.h"
#include "tarselbase/Text.h"

namespace OstrelCtl::Hardware {

namespace {

const char kTotalVfs[] = "sriov_totalvfs";
const char kNumVfs[] = "sriov_numvfs";
const char kAutoprobe[] = "sriov_drivers_autoprobe";
const char kVfDevice[] = "sriov_vf_device";
const char kAutoprobeOn[] = "autoprobe=on";
const char kAutoprobeOff[] = "autoprobe=off";
// The PCI standard counts virtual functions in 16 bits.
const std::uint64_t kMaxVfs = 0xffff;

// Accepts decimal 0 to 65535 without leading zeros, the form std::to_string writes. "0" and "16"
// parse; "016" and "65536" do not.
std::optional<std::uint32_t> CountOf(std::string_view text) {
  const std::optional<std::uint64_t> count = Util::ParseUnsigned(text, 10);
  if (!count || *count > kMaxVfs || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  return static_cast<std::uint32_t>(*count);
}

std::string FunctionShown(const std::string &address) { return "PCI function " + address; }

}  // namespace

// Expects three space-separated fields: count, ids, then autoprobe=on or autoprobe=off. "4
// 8086:1521 autoprobe=off" gives 4 virtual functions, ids 8086:1521 and autoprobe false. Since the
// last field is all the rest, any further space makes it fail to match.
std::optional<SriovRecord> ParseSriovRecord(std::string_view text) {
  const std::size_t first = text.find(' ');
  // With no first space, second stays npos and the text is refused before any substring is taken.
  const std::size_t second = first == std::string_view::npos ? first : text.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint32_t> count = CountOf(text.substr(0, first));
  const std::string_view ids = text.substr(first + 1, second - first - 1);
  const std::string_view autoprobe = text.substr(second + 1);
  if (!count || !IsDeviceIdsText(ids) || (autoprobe != kAutoprobeOn && autoprobe != kAutoprobeOff)) return std::nullopt;
  return SriovRecord{*count, std::string(ids), autoprobe == kAutoprobeOn};
}

std::string SriovRecordText(const SriovRecord &record) {
  return std::to_string(record.vfCount) + " " + record.deviceIds + " " +
         (record.autoprobe ? kAutoprobeOn : kAutoprobeOff);
}

// Turns the errno value of a write to an sriov_* attribute into a reason for the message; an
// unlisted value falls back to strerror.
std::string SriovWriteFailure(int error) {
  switch (error) {
    case ENOENT: return "its driver cannot make virtual functions";
    case ERANGE: return "more virtual functions than the function offers";
    case EBUSY: return "virtual functions are in place already, or the device is busy";
    case ENOMEM:
    case ENOSPC:
      return "the kernel found no room for them (bus numbers or memory windows): the firmware may need SR-IOV "
             "enabled or more resources reserved";
    case EIO: return "the device or its driver failed to enable them";
    case EPERM:
    case EACCES: return "not permitted (run as root)";
    default: return std::strerror(error);
  }
}

// This one PciHost is handed to every PciDeviceImpl made here, so all reads go through the same
// host root.
Sriov::Sriov() : host_(std::make_shared<PciHost>()) {}
Sriov::~Sriov() = default;

std::string Sriov::RecordPath(const std::string &address) { return Util::PciRecordPath(Util::kSriovRecords, address); }

// A missing sriov_totalvfs gives nullopt, which is how a function without SR-IOV is told apart.
// sriov_numvfs, by contrast, is read as a required attribute.
std::optional<PhysicalFunction> Sriov::Read(const std::string &address) {
  const Util::HostRoot &root = host_->Root();
  const std::optional<std::uint64_t> total =
      Util::ReadOptionalUnsignedAttribute(root, PciHost::FunctionPath(address, kTotalVfs));
  if (!total) return std::nullopt;
  const PciDeviceImpl device(host_, address);
  PhysicalFunction pf{
      .address = address,
      .driver = device.CurrentDriver(),
      .totalVfs = static_cast<std::uint32_t>(std::min(*total, kMaxVfs)),
      .currentVfs = static_cast<std::uint32_t>(
          std::min(Util::ReadUnsignedAttribute(root, PciHost::FunctionPath(address, kNumVfs)), kMaxVfs)),
      .autoprobe = std::nullopt,
      .vfDeviceId = Util::ReadOptionalValue(root, PciHost::FunctionPath(address, kVfDevice)).value_or(""),
      .deviceIds = DeviceIdsText(device.GetVendorId(), device.GetDeviceId()),
      .vfs = {}};
  // Autoprobe stays unknown when the attribute is missing, and any non-zero value counts as on.
  // Later calls read unknown as on through value_or(true).
  if (const auto autoprobe = Util::ReadOptionalUnsignedAttribute(root, PciHost::FunctionPath(address, kAutoprobe)))
    pf.autoprobe = *autoprobe != 0;
  // Each virtfnN entry links to a virtual function, and the last component of the link's target is
  // that function's address. Other names, and entries whose link cannot be read, are skipped.
  for (const std::string &name :
       root.ListOptionalDirectory(PciHost::FunctionPath(address)).value_or(std::vector<std::string>())) {
    const std::optional<std::uint32_t> index = Util::NumberedName(name, "virtfn");
    const std::optional<std::string> target =
        index ? root.ReadOptionalLink(PciHost::FunctionPath(address, name)) : std::nullopt;
    if (!target) continue;
    const std::string vf = LastComponent(*target);
    pf.vfs.push_back({*index, vf, PciDeviceImpl(host_, vf).CurrentDriver()});
  }
  // Directory order is not numeric order; sorting by index puts virtfn2 before virtfn10.
  std::sort(pf.vfs.begin(), pf.vfs.end(), [](const auto &a, const auto &b) { return a.index < b.index; });
  return pf;
}

// Functions without SR-IOV are left out, not reported.
std::vector<PhysicalFunction> Sriov::List() {
  std::vector<PhysicalFunction> functions;
  for (const std::string &address : host_->FunctionAddresses())
    if (std::optional<PhysicalFunction> pf = Read(address)) functions.push_back(std::move(*pf));
  return functions;
}

// Tells a missing function (absent) from one that exists without SR-IOV (invalid), using the same
// sriov_totalvfs test as Read.
PhysicalFunction Sriov::Function(const std::string &address) {
  if (!host_->Root().Exists(PciHost::FunctionPath(address)))
    throw Halvo::Lib::HalvoException("No PCI function " + address + " on this host", Tarsel::ErrorKind::Absent);
  std::optional<PhysicalFunction> pf = Read(address);
  if (!pf)
    throw Halvo::Lib::HalvoException(FunctionShown(address) + " has no SR-IOV: it cannot make virtual functions",
                                     Tarsel::ErrorKind::Invalid);
  return std::move(*pf);
}

// Lists only virtual functions that are held. An open vfio group is flagged as guest use and takes
// precedence over host uses; free functions are not listed.
std::vector<VfInUse> Sriov::InUse(const PhysicalFunction &pf) {
  std::vector<VfInUse> held;
  for (const VirtualFunction &vf : pf.vfs) {
    const PciDeviceImpl device(host_, vf.address);
    if (device.IsPassthruActive())
      held.push_back({vf.address, true, "its vfio group is open (a virtual machine uses it)"});
    else if (const std::vector<HostUse> uses = device.HostUses(); !uses.empty())
      held.push_back({vf.address, false, DescribeHostUses(uses)});
  }
  return held;
}

// EBUSY becomes busy and EPERM or EACCES become permission, so callers can tell them apart; the
// reason comes from SriovWriteFailure.
void Sriov::WriteAttribute(const PhysicalFunction &pf, const char *attribute, const std::string &value) {
  if (const int error = host_->Root().TryWriteFile(PciHost::FunctionPath(pf.address, attribute), value))
    throw Halvo::Lib::HalvoException(std::string("Cannot set ") + attribute + " of " + FunctionShown(pf.address) +
                                         " to " + value + ": " + SriovWriteFailure(error),
                                     error == EBUSY ? Tarsel::ErrorKind::Busy
                                                    : (error == EPERM || error == EACCES ? Tarsel::ErrorKind::Permission
                                                                                         : Tarsel::ErrorKind::Error));
}

void Sriov::WriteCount(const PhysicalFunction &pf, std::uint32_t count) {
  WriteAttribute(pf, kNumVfs, std::to_string(count));
  // Reading back catches a count other than the one written. Asked for 8 and reading 6, it throws
  // naming both.
  const std::uint64_t made = Util::ReadUnsignedAttribute(host_->Root(), PciHost::FunctionPath(pf.address, kNumVfs));
  if (made != count)
    throw Halvo::Lib::HalvoException("The kernel made " + std::to_string(made) + " virtual functions of " +
                                         FunctionShown(pf.address) + ", not " + std::to_string(count),
                                     Tarsel::ErrorKind::Error);
}

void Sriov::SetCount(const PhysicalFunction &pf, std::uint32_t count, std::optional<bool> autoprobe) {
  if (!pf.driver)
    throw Halvo::Lib::HalvoException(FunctionShown(pf.address) +
                                         " has no driver: the kernel makes virtual functions only through the "
                                         "physical function's driver (bind it first)",
                                     Tarsel::ErrorKind::Invalid);
  // Checked against the snapshot, so an oversized count is refused before any write, not by the
  // kernel's ERANGE.
  if (count > pf.totalVfs)
    throw Halvo::Lib::HalvoException(FunctionShown(pf.address) + " offers 0 to " + std::to_string(pf.totalVfs) +
                                         " virtual functions, not " + std::to_string(count),
                                     Tarsel::ErrorKind::Invalid);
  // A requested value counts as a change when the current setting differs or is unknown. With no
  // request, autoprobe is left alone.
  const bool autoprobeChanges = autoprobe && autoprobe != pf.autoprobe;
  // Written before the count, so virtual functions made by this call already see the new setting.
  if (autoprobeChanges) WriteAttribute(pf, kAutoprobe, *autoprobe ? "1" : "0");
  try {
    ChangeCount(pf, count);
  } catch (const Halvo::Lib::HalvoException &) {
    // Puts back the earlier setting, or on when it was unknown. That write's result is ignored, so
    // the count's error is the one thrown.
    if (autoprobeChanges)
      host_->Root().TryWriteFile(PciHost::FunctionPath(pf.address, kAutoprobe),
                                 pf.autoprobe.value_or(true) ? "1" : "0");
    throw;
  }
}

void Sriov::ChangeCount(const PhysicalFunction &pf, std::uint32_t count) {
  // From 4 to 8 this writes 0, then 8; from 4 to 0 it writes 0 only; from 0 to 8 it writes 8 only.
  // A non-zero count is cleared first because the kernel refuses to change one non-zero count to
  // another directly (EBUSY).
  if (count == pf.currentVfs) return;
  if (pf.currentVfs != 0) WriteCount(pf, 0);
  if (count == 0) return;
  try {
    WriteCount(pf, count);
  } catch (const Halvo::Lib::HalvoException &) {
    // The host keeps what it had where it can: the old virtual functions come back.
    if (pf.currentVfs != 0) {
      // Writing 0 first clears whatever the failed attempt left before the old count is written.
      // Both results are ignored and the original exception is rethrown.
      host_->Root().TryWriteFile(PciHost::FunctionPath(pf.address, kNumVfs), "0");
      host_->Root().TryWriteFile(PciHost::FunctionPath(pf.address, kNumVfs), std::to_string(pf.currentVfs));
    }
    throw;
  }
}

std::optional<SriovRecord> Sriov::Kept(const std::string &address) {
  const std::string path = RecordPath(address);
  const std::optional<std::string> text = Util::ReadOptionalAttribute(host_->Root(), path);
  if (!text) return std::nullopt;
  std::optional<SriovRecord> record = ParseSriovRecord(*text);
  // A record that is present but unparsable throws rather than counting as absent.
  if (!record) Util::ThrowBadContent(path, "holds " + Tarsel::Text::Quoted(*text) + ", not a virtual function count");
  return record;
}

// A count of 0 needs no record, so any record is removed instead.
void Sriov::Keep(const std::string &address, std::uint32_t count, const std::string &deviceIds, bool autoprobe) {
  if (count == 0)
    host_->Root().RemoveFile(RecordPath(address));
  else
    Util::WriteRecord(host_->Root(), RecordPath(address), SriovRecordText({count, deviceIds, autoprobe}));
}

// Autoprobe is recorded as requested, otherwise as read, otherwise on.
void Sriov::Set(const PhysicalFunction &pf, std::uint32_t count, std::optional<bool> autoprobe) {
  SetCount(pf, count, autoprobe);
  try {
    Keep(pf.address, count, pf.deviceIds, autoprobe.value_or(pf.autoprobe.value_or(true)));
  } catch (const Halvo::Lib::HalvoException &) {
    // A count in force without its record would be lost at the next boot.
    PhysicalFunction now = pf;
    now.currentVfs = count;
    now.autoprobe = autoprobe ? autoprobe : pf.autoprobe;
    try {
      SetCount(now, pf.currentVfs, pf.autoprobe);
    } catch (const Halvo::Lib::HalvoException &) {
      // The record's failure is the one to report; what stays is listed by pci sriov list.
    }
    throw;
  }
}

Sriov::Restored Sriov::Restore(const std::string &address) {
  if (!PciAddress::Parse(address, 4, PciAddress::kMaxSegmentDigits))
    throw Halvo::Lib::HalvoException("Not the address of a PCI function: " + Tarsel::Text::Quoted(address),
                                     Tarsel::ErrorKind::Invalid);
  // Held from reading the record to the change, so two callers holding this lock do not
  // interleave.
  const Util::HostLock lock(Util::kSriovLock, "Another SR-IOV change");
  const std::optional<SriovRecord> kept = Kept(address);
  if (!kept) return Restored::NothingKept;
  // Throws if the function is missing or has no SR-IOV, even though a record was found.
  const PhysicalFunction pf = Function(address);
  if (pf.deviceIds != kept->deviceIds)
    throw Halvo::Lib::HalvoException(FunctionShown(address) + " is " + pf.deviceIds + ", not the " + kept->deviceIds +
                                         " its virtual functions were kept for: left as it is (pci sriov set renews "
                                         "or removes the record)",
                                     Tarsel::ErrorKind::Invalid);
  // Unknown autoprobe counts as on. A kept "4 8086:1521 autoprobe=on" with 4 virtual functions and
  // no autoprobe attribute is already in place.
  if (pf.currentVfs == kept->vfCount && pf.autoprobe.value_or(true) == kept->autoprobe) return Restored::Already;
  // Virtual functions made some other way are not replaced. A matching count with a different
  // autoprobe goes on to SetCount, whose ChangeCount leaves the count alone, so only autoprobe is
  // written.
  if (pf.currentVfs != 0 && pf.currentVfs != kept->vfCount)
    throw Halvo::Lib::HalvoException(
        FunctionShown(address) + " has " + std::to_string(pf.currentVfs) + " virtual functions already: left as it is",
        Tarsel::ErrorKind::Busy);
  // The record is not rewritten here; only Set changes it.
  SetCount(pf, kept->vfCount, kept->autoprobe);
  return Restored::Now;
}

}  // namespace OstrelCtl::Hardware
