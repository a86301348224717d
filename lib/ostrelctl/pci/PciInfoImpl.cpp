// The PCI functions of a Linux host, and the rebinding of one function to the
// driver its configured owner names: the passthrough driver (vfio-pci) or
// the host's own.

#include "ostrelctl/pci/PciInfoImpl.h"

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostLock.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/PciInfo.h"
#include "ostrelctl/pci/PciAddress.h"
#include "ostrelctl/pci/PciDeviceImpl.h"
#include "ostrelctl/pci/PciHost.h"
#include "ostrelctl/util/WriteSequence.h"
#include "tarselbase/Text.h"

namespace OstrelCtl::Hardware {
namespace {

using Halvo::Hardware::PciDevice;

const char kDriversProbe[] = "sys/bus/pci/drivers_probe";
const char kDriversFolder[] = "sys/bus/pci/drivers/";

// The writes that move the function at address to the passthrough driver,
// or from it to the host's, each with what takes it back. driver_override
// makes the kernel bind the function to that driver alone; cleared, the
// kernel chooses as usual. A driver's own bind heeds the override too, so a
// bind back puts the override back first. A function already held by the
// right driver is left alone, so that its current user is not disturbed.
std::vector<Util::AttributeWrite> RebindWrites(const Util::HostRoot &root, const std::string &address,
                                               bool passthrough) {
  const std::string override = PciHost::FunctionPath(address, "driver_override");
  const std::string unbind = PciHost::FunctionPath(address, "driver/unbind");
  const std::string overrideBack = passthrough ? "\n" : kPassthroughDriver;
  std::vector<Util::AttributeWrite> writes{
      {override, passthrough ? kPassthroughDriver : "\n", {{override, overrideBack}}}};
  const std::optional<std::string> link = root.ReadOptionalLink(PciHost::FunctionPath(address, "driver"));
  const std::optional<std::string> driver = link ? std::optional(LastComponent(*link)) : std::nullopt;
  if (driver && (*driver == kPassthroughDriver) == passthrough) return writes;
  if (driver)
    writes.push_back({unbind, address, {{override, overrideBack}, {kDriversFolder + *driver + "/bind", address}}});
  writes.push_back({kDriversProbe, address, {{unbind, address}}});
  return writes;
}

// Keeps each function's new configuration; when one cannot be kept, those
// kept before it get their old records back.
void KeepTogether(const Util::HostRoot &root, const std::vector<PciDeviceImpl *> &functions, std::uint32_t owner) {
  std::vector<std::pair<std::string, std::optional<std::string>>> before;
  try {
    for (PciDeviceImpl *function : functions) {
      const std::string record = PciHost::ConfigurationPath(function->GetAddress());
      before.emplace_back(record, root.ReadOptionalFile(record));
      function->SetConfiguredOwner(owner);
    }
  } catch (...) {
    for (auto kept = before.rbegin(); kept != before.rend(); ++kept) {
      try {
        if (kept->second)
          root.ReplaceFile(kept->first, *kept->second);
        else
          root.RemoveFile(kept->first);
      } catch (const Halvo::Lib::HalvoException &) {
        // The first failure is what the caller needs; the rest may still go back.
      }
    }
    throw;
  }
}

}  // namespace

PciInfoImpl::PciInfoImpl() = default;
PciInfoImpl::~PciInfoImpl() = default;

std::vector<std::unique_ptr<PciDevice>> PciInfoImpl::GetAllPciDevices() {
  if (!host_) host_ = std::make_shared<PciHost>();
  std::vector<std::unique_ptr<PciDevice>> devices;
  for (const std::string &address : host_->FunctionAddresses())
    devices.push_back(std::make_unique<PciDeviceImpl>(host_, address));
  return devices;
}

void PciInfoImpl::RequirePassthroughDriver() {
  if (!host_) host_ = std::make_shared<PciHost>();
  if (!host_->Root().Exists(Halvo::Misc::StrCat(kDriversFolder, kPassthroughDriver)))
    throw Halvo::Lib::HalvoException(
        Halvo::Misc::StrCat("The passthrough driver ", kPassthroughDriver, " is not loaded (modprobe vfio-pci)"),
        Tarsel::ErrorKind::Absent);
}

void PciInfoImpl::PciPassthruRebindDev(std::unique_ptr<PciDevice> &device) {
  if (!host_) host_ = std::make_shared<PciHost>();
  const bool passthrough = device->GetConfiguredOwner() == Halvo::Hardware::kPciOwnerPassthru;
  if (passthrough) RequirePassthroughDriver();
  Util::WriteAll(host_->Root(), RebindWrites(host_->Root(), device->GetAddress(), passthrough));
}

void PciInfoImpl::ConfigureTogether(const std::vector<PciDeviceImpl *> &functions, bool passthrough, bool applyNow) {
  if (!host_) host_ = std::make_shared<PciHost>();
  if (passthrough)
    for (const PciDeviceImpl *function : functions) function->RequirePassthruCapable();
  const Util::HostRoot &root = host_->Root();
  const auto keep = [&] {
    KeepTogether(root, functions, passthrough ? Halvo::Hardware::kPciOwnerPassthru : Halvo::Hardware::kPciOwnerOstrel);
  };
  if (!applyNow) return keep();
  if (passthrough) RequirePassthroughDriver();
  std::vector<Util::AttributeWrite> writes;
  for (const PciDeviceImpl *function : functions)
    for (Util::AttributeWrite &write : RebindWrites(root, function->GetAddress(), passthrough))
      writes.push_back(std::move(write));
  Util::WriteAll(root, writes, keep);
}

PciInfoImpl::Restored PciInfoImpl::RestorePassthrough(const std::string &address) {
  if (!PciAddress::Parse(address, 4, PciAddress::kMaxSegmentDigits))
    throw Halvo::Lib::HalvoException("Not the address of a PCI function: " + Tarsel::Text::Quoted(address),
                                     Tarsel::ErrorKind::Invalid);
  const Util::HostLock lock(Util::kPciPassthroughLock, "Another PCI passthrough change");
  if (!host_) host_ = std::make_shared<PciHost>();
  if (!host_->Root().Exists(PciHost::FunctionPath(address)))
    throw Halvo::Lib::HalvoException("No PCI function " + address + " on this host", Tarsel::ErrorKind::Absent);
  std::unique_ptr<PciDevice> device = std::make_unique<PciDeviceImpl>(host_, address);
  if (device->GetConfiguredOwner() != Halvo::Hardware::kPciOwnerPassthru) {
    const std::string kept = device->GetStoredDeviceIds();
    if (kept.empty()) return Restored::NothingKept;
    throw Halvo::Lib::HalvoException(
        "PCI function " + address + " is " + DeviceIdsText(device->GetVendorId(), device->GetDeviceId()) +
            ", not the " + kept +
            " its passthrough was kept for: left to the host (pci pcipassthru set renews or removes the "
            "configuration)",
        Tarsel::ErrorKind::Invalid);
  }
  if (device->GetCurrentOwner() == Halvo::Hardware::kPciOwnerPassthru) return Restored::Already;
  PciPassthruRebindDev(device);
  return Restored::Now;
}

}  // namespace OstrelCtl::Hardware
