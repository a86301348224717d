/*
 * Reads the platform as the firmware describes it, under the current host root, on each call. The
 * platform getters here first go through DmiHost, so a host without sys/class/dmi/id throws before
 * anything else is read. Text attributes then come through DmiText, which turns a missing or
 * root-only file into an empty string. GetUuid prefers the raw SMBIOS table and falls back to the
 * kernel's product_uuid text, whose byte order depends on the version read from the entry point.
 * The PCI, CPU and smart-card getters only construct their own objects.
 */
#include "ostrelctl/platform/HardwareInfoImpl.h"

#include <fcntl.h>

#include <optional>

#include "ostrelctl/Host.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/cpu/CpuInfoImpl.h"
#include "ostrelctl/pci/PciInfoImpl.h"
#include "ostrelctl/platform/Smbios.h"
#include "ostrelctl/smartcard/SmartCardInfoImpl.h"

namespace OstrelCtl::Hardware {
namespace {

using Halvo::Hardware::EnclosureInfo;
using Halvo::Hardware::Uuid;
using Util::HostRoot;

const char kDmiFolder[] = "sys/class/dmi/id";
const char kDmiTable[] = "sys/firmware/dmi/tables/DMI";
const char kEntryPoint[] = "sys/firmware/dmi/tables/smbios_entry_point";
const char kIpmiDevice[] = "dev/ipmi0";
const char kIpmiInterfaces[] = "sys/class/ipmi";

// The host root, once it is known to describe its platform; throws naming
// the folder otherwise.
HostRoot DmiHost() {
  HostRoot host = HostRoot::Current();
  // O_PATH | O_DIRECTORY checks only that the folder is there as a directory; the handle it
  // returns is not kept.
  host.Open(kDmiFolder, O_PATH | O_DIRECTORY);
  return host;
}

std::string DmiPath(const char *attribute) { return Halvo::Misc::StrCat(kDmiFolder, "/", attribute); }

// Empty when the firmware does not give the attribute or only root may read it.
std::string DmiText(const HostRoot &host, const char *attribute) {
  const std::optional<std::string> text = host.ReadFileIfPermitted(DmiPath(attribute));
  // A file that is absent or unreadable gives an empty string instead of throwing, so callers
  // cannot tell the two apart.
  return text ? std::string(Util::AttributeValue(*text)) : std::string();
}

// Without a readable entry point, the form of 2.6 and later: what all but
// the oldest firmware has.
std::uint16_t SmbiosVersion(const HostRoot &host) {
  const std::optional<std::string> entryPoint = host.ReadFileIfPermitted(kEntryPoint);
  // An entry point that is present but unrecognised, one starting with none of "_SM3_", "_SM_" or
  // "_DMI_" say, also falls back to 2.6.
  const std::optional<std::uint16_t> version = entryPoint ? Smbios::EntryPointVersion(*entryPoint) : std::nullopt;
  return version.value_or(Smbios::kLittleEndianUuidVersion);
}

}  // namespace

std::unique_ptr<Halvo::Hardware::PciInfo> HardwareInfoImpl::GetPciInfo() { return std::make_unique<PciInfoImpl>(); }

std::unique_ptr<Halvo::Hardware::CpuInfo> HardwareInfoImpl::GetCpuInfo() { return std::make_unique<CpuInfoImpl>(); }

std::unique_ptr<Halvo::Hardware::SmartCardInfo> HardwareInfoImpl::GetSmartCardInfo() {
  return std::make_unique<SmartCardInfoImpl>();
}

Uuid HardwareInfoImpl::GetUuid() {
  const HostRoot host = DmiHost();
  const std::optional<std::string> table = host.ReadFileIfPermitted(kDmiTable);
  // The raw table holds the UUID in its own byte order already, so this path needs no version.
  if (const std::optional<Uuid> uuid = table ? Smbios::SystemUuid(*table) : std::nullopt) return *uuid;
  const std::string text = DmiText(host, "product_uuid");
  // Absent or root-only: the caller gets a value-initialised Uuid rather than an error.
  if (text.empty()) return Uuid{};
  // Text that is present but malformed throws, unlike text that is missing.
  const std::optional<Uuid> uuid = Smbios::UuidFromText(text, SmbiosVersion(host));
  if (!uuid) Util::ThrowBadContent(DmiPath("product_uuid"), Halvo::Misc::StrCat("\"", text, "\" is not a UUID"));
  return *uuid;
}

std::string HardwareInfoImpl::GetProductName() { return DmiText(DmiHost(), "product_name"); }

std::string HardwareInfoImpl::GetVendorName() { return DmiText(DmiHost(), "sys_vendor"); }

std::string HardwareInfoImpl::GetSerialNumber() { return DmiText(DmiHost(), "product_serial"); }

bool HardwareInfoImpl::IsIpmiSupported() {
  const HostRoot host = DmiHost();
  // The checks go from cheapest to costliest: a device node, then the sysfs interface folder (an
  // empty folder counts as none), then a parse of the whole table.
  if (host.OpenOptional(kIpmiDevice, O_PATH)) return true;
  const std::optional<std::vector<std::string>> interfaces = host.ListOptionalDirectory(kIpmiInterfaces);
  if (interfaces && !interfaces->empty()) return true;
  const std::optional<std::string> table = host.ReadFileIfPermitted(kDmiTable);
  return table && Smbios::HasIpmiDevice(*table);
}

const EnclosureInfo &HardwareInfoImpl::GetEnclosureInfo() {
  const HostRoot host = DmiHost();
  // enclosure_ is overwritten on each call and returned by reference, so a reference kept from an
  // earlier call sees the newest values.
  enclosure_.serialNumber = DmiText(host, "chassis_serial");
  enclosure_.assetTag = DmiText(host, "chassis_asset_tag");
  return enclosure_;
}

}  // namespace OstrelCtl::Hardware

namespace Halvo {

std::unique_ptr<Hardware::HardwareInfo> Host::GetHardwareInfo() {
  return std::make_unique<OstrelCtl::Hardware::HardwareInfoImpl>();
}

Host &HostFactory::GetHost() {
  // A function-local static: built on the first call and shared by every caller afterwards.
  static Host host;
  return host;
}

}  // namespace Halvo
