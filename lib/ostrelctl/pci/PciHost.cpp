/*
 * Reads what the PCI functions of one walk need from the host root and keeps most of it in the
 * PciHost, so repeated questions about many functions mostly reuse one read. Lookups fill their
 * cache on the first call. Opened folders use a two-level optional that keeps "not tried" apart
 * from "could not open". Slots, loaded modules and the set of kept passthrough addresses are read
 * whole the first time. The free helpers trim sysfs link targets and parse or format the kept
 * passthrough text. SetConfiguredPassthrough drops the cached address set so that the next
 * ConfiguredPassthrough sees the change.
 */
#include "ostrelctl/pci/PciHost.h"

#include <algorithm>

#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/pci/PciIds.h"
#include "ostrelctl/util/Attribute.h"
#include "ostrelctl/util/SettingRecord.h"

namespace OstrelCtl::Hardware {

const char kPciDevicesFolder[] = "sys/bus/pci/devices";
const char kPassthroughDriver[] = "vfio-pci";

namespace {

const char kSlotsFolder[] = "sys/bus/pci/slots";
const char kModulesFile[] = "proc/modules";
const char kProcessesFolder[] = "proc";
const char kDriversFolder[] = "sys/bus/pci/drivers";
const char kInterruptReports[] = "sys/kernel/debug/irq/irqs";

}  // namespace

// Ends at the last non-slash character, so "../drivers/vfio-pci/" gives "vfio-pci"; a path with no
// slash gives the whole trimmed path.
std::string LastComponent(const std::string &path) {
  const std::size_t end = path.find_last_not_of('/') + 1;
  const std::size_t slash = path.find_last_of('/', end - 1);
  return path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1));
}

// For "a/b/c" it keeps the text before the last slash, "a/b", and returns that text's last
// component, "b"; a path with no slash gives empty.
std::string ParentComponent(const std::string &path) {
  const std::size_t end = path.find_last_not_of('/') + 1;
  const std::size_t slash = path.find_last_of('/', end - 1);
  return slash == std::string::npos ? std::string() : LastComponent(path.substr(0, slash));
}

// Only leading "../" runs are removed; a "../" inside the path stays.
std::string WithoutClimbs(std::string target) {
  while (target.starts_with("../")) target.erase(0, 3);
  while (target.ends_with('/')) target.pop_back();
  return target;
}

PciHost::PciHost() : root_(Util::HostRoot::Current()) {}

const PciIds &PciHost::Ids() const { return PciIds::Installed(); }

std::string PciHost::FunctionPath(const std::string &address, const std::string &attribute) {
  std::string path = Halvo::Misc::StrCat(kPciDevicesFolder, "/", address);
  return attribute.empty() ? path : path.append("/").append(attribute);
}

std::string PciHost::ConfigurationPath(const std::string &address) {
  return Util::PciRecordPath(Util::kPciPassthroughRecords, address);
}

std::vector<std::string> PciHost::FunctionAddresses() const {
  return root_.ListOptionalDirectory(kPciDevicesFolder).value_or(std::vector<std::string>());
}

std::optional<std::string> PciHost::FunctionLink(const std::string &address) {
  // The outer optional marks that opening was tried and the inner one is nullopt when the open was
  // refused, so a refusal is not retried and every later call gives nullopt.
  if (!functions_) functions_ = root_.OpenFolderIfPermitted(kPciDevicesFolder);
  return *functions_ ? (*functions_)->ReadOptionalLink(address) : std::nullopt;
}

std::string PciHost::FunctionName(const std::string &address) {
  // Cached per address. The first listed interface is used; without a net folder, or with an empty
  // one, the address itself is the name.
  const auto [known, added] = names_.try_emplace(address);
  if (added) {
    const auto interfaces = root_.ListOptionalDirectory(FunctionPath(address, "net"));
    known->second = interfaces && !interfaces->empty() ? interfaces->front() : address;
  }
  return known->second;
}

std::optional<std::string> PciHost::DriverModule(const std::string &driver) {
  // A miss is cached too: a driver with no module link keeps nullopt and its link is not read
  // again.
  const auto [known, added] = driverModules_.try_emplace(driver);
  if (added) {
    const std::optional<std::string> module =
        root_.ReadOptionalLink(Halvo::Misc::StrCat(kDriversFolder, "/", driver + "/module"));
    if (module) known->second = LastComponent(*module);
  }
  return known->second;
}

// Only root may read the reports, on kernels built with interrupt debugfs.
std::optional<std::string> PciHost::InterruptReport(std::uint32_t irq) {
  if (!interruptReports_) interruptReports_ = root_.OpenFolderIfPermitted(kInterruptReports);
  return *interruptReports_ ? (*interruptReports_)->ReadOptionalFile(std::to_string(irq)) : std::nullopt;
}

std::optional<std::string> PciHost::SlotName(const std::string &deviceAddress) {
  if (!slots_) {
    // The map is created before the scan, so an empty or unreadable slots folder is still scanned
    // only once; when two slots report one address, emplace keeps the first listed.
    slots_.emplace();
    for (const std::string &slot : root_.ListOptionalDirectory(kSlotsFolder).value_or(std::vector<std::string>())) {
      const std::optional<std::string> address =
          Util::ReadOptionalAttribute(root_, Halvo::Misc::StrCat(kSlotsFolder, "/", slot + "/address"));
      if (address) slots_->emplace(*address, slot);
    }
  }
  const auto found = slots_->find(deviceAddress);
  if (found == slots_->end()) return std::nullopt;
  return found->second;
}

std::uint32_t PciHost::ModuleId(const std::string &module) {
  if (!modules_) {
    modules_.emplace();
    const std::string text = root_.ReadOptionalFile(kModulesFile).value_or("");
    const std::string_view lines = text;
    // The kernel lists the newest module first; a line starts with its name.
    for (std::size_t start = 0; start < lines.size();) {
      // A last line without a newline ends at the text's end; each name is the line's text up to
      // its first blank.
      const std::size_t end = std::min(lines.find('\n', start), lines.size());
      const std::string_view line = lines.substr(start, end - start);
      modules_->emplace_back(line.substr(0, line.find(' ')));
      start = end + 1;
    }
    // After the reverse the oldest module comes first: a file listing "c", "b", "a" becomes a, b,
    // c, so "a" gets id 1.
    std::reverse(modules_->begin(), modules_->end());
  }
  const auto found = std::find(modules_->begin(), modules_->end(), module);
  // A name listed twice gets its first position.
  return found == modules_->end() ? 0 : static_cast<std::uint32_t>(found - modules_->begin() + 1);
}

std::optional<PassthroughRecord> ParsePassthroughRecord(std::string_view text) {
  const std::size_t blank = text.find(' ');
  const std::string_view driver = text.substr(0, blank);
  // Any text whose first word is not the passthrough driver counts as no record.
  if (driver != kPassthroughDriver) return std::nullopt;
  // The driver name alone yields empty ids; a trailing blank instead leaves empty ids text, which
  // IsDeviceIdsText refuses.
  if (blank == std::string_view::npos) return PassthroughRecord{std::string(driver), {}};
  const std::string_view ids = text.substr(blank + 1);
  if (!IsDeviceIdsText(ids)) return std::nullopt;
  return PassthroughRecord{std::string(driver), std::string(ids)};
}

bool IsDeviceIdsText(std::string_view ids) {
  // Only lower-case hex is accepted, so "8086:10FB" is refused, matching the lower-case %04x
  // output of DeviceIdsText.
  const auto isHexDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return ids.size() == 9 && ids[4] == ':' && std::all_of(ids.begin(), ids.begin() + 4, isHexDigit) &&
         std::all_of(ids.begin() + 5, ids.end(), isHexDigit);
}

std::string DeviceIdsText(std::uint16_t vendor, std::uint16_t device) {
  // Each id is padded to four digits: vendor 0x8086 with device 0x1a gives "8086:001a".
  return Halvo::Misc::StrPrintf("%04x:%04x", vendor, device);
}

std::optional<PassthroughRecord> PciHost::ConfiguredPassthrough(const std::string &address) {
  if (!configured_) {
    // The kept addresses are listed once; an address's file is read only when listed, and then
    // afresh on every call.
    const std::vector<std::string> addresses = Util::KeptPciAddresses(root_, Util::kPciPassthroughRecords);
    configured_.emplace(addresses.begin(), addresses.end());
  }
  if (!configured_->count(address)) return std::nullopt;
  const std::optional<std::string> text = Util::ReadOptionalAttribute(root_, ConfigurationPath(address));
  return text ? ParsePassthroughRecord(*text) : std::nullopt;
}

void PciHost::SetConfiguredPassthrough(const std::string &address, const std::optional<PassthroughRecord> &record) {
  // Dropping the set makes the next ConfiguredPassthrough list the kept records again, so an added
  // or removed file is seen.
  configured_.reset();
  if (record)
    root_.ReplaceFile(ConfigurationPath(address), record->driver + " " + record->deviceIds + "\n");
  else
    root_.RemoveFile(ConfigurationPath(address));
}

// Processes that end during the walk are passed over.
bool PciHost::IsOpenByAnyProcess(const std::set<std::string> &deviceFiles) const {
  for (const std::string &process :
       root_.ListOptionalDirectory(kProcessesFolder).value_or(std::vector<std::string>())) {
    // Only numeric entries of proc are processes; other entries are skipped.
    if (!Util::ParseUnsigned(process, 10)) continue;
    const std::string folder = Halvo::Misc::StrCat(kProcessesFolder, "/", process + "/fd");
    for (const std::string &fd : root_.ListOptionalDirectory(folder).value_or(std::vector<std::string>())) {
      const std::optional<std::string> target = root_.ReadOptionalLink(Halvo::Misc::StrCat(folder, "/", fd));
      // Link targets are compared as exact strings, so deviceFiles must hold paths as the fd links
      // read back; the walk stops at the first match.
      if (target && deviceFiles.count(*target)) return true;
    }
  }
  return false;
}

std::optional<std::uint32_t> PciHost::VirtualFunctionIndex(const std::string &pf, const std::string &vf) {
  // Each physical function is scanned once: entries accepted by NumberedName with the "virtfn"
  // prefix map the last component of their link target to their number, and an empty result is
  // cached too.
  auto [functions, added] = virtualFunctions_.try_emplace(pf);
  if (added) {
    const auto names = root_.ListOptionalDirectory(FunctionPath(pf)).value_or(std::vector<std::string>());
    for (const std::string &name : names) {
      const std::optional<std::uint32_t> index = Util::NumberedName(name, "virtfn");
      const std::optional<std::string> target = index ? root_.ReadOptionalLink(FunctionPath(pf, name)) : std::nullopt;
      if (target) functions->second.emplace(LastComponent(*target), *index);
    }
  }
  const auto found = functions->second.find(vf);
  if (found == functions->second.end()) return std::nullopt;
  return found->second;
}

std::vector<HostUse> PciHost::HostUses(const std::string &address) {
  const std::optional<std::string> link = FunctionLink(address);
  // A function with no kernel link has no uses. PciHostUse is built on first need and gets the
  // link with leading climbs and trailing slashes removed.
  if (!link) return {};
  if (!hostUse_) hostUse_.emplace(root_);
  return hostUse_->Of(address, WithoutClimbs(*link));
}

}  // namespace OstrelCtl::Hardware
