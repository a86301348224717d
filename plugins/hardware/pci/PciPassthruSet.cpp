#include "PciPassthruSet.h"

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostLock.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/PciInfo.h"
#include "ostrelctl/pci/PciDeviceImpl.h"
#include "ostrelctl/pci/PciHostUse.h"
#include "ostrelctl/pci/PciInfoImpl.h"
#include "tarselbase/Log.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

PciPassthruSet::PciPassthruSet()
    : DeclaredCommand(
          {.description = "Configure PCI device for passthrough.",
           .parameters = {{.name = "device-id",
                           .type = CallSpec::ParameterType::Text,
                           .shortName = "d",
                           .description = "The bus ID of the PCI device (e.g., 0000:0a:00.1).",
                           .required = true},
                          {.name = "enable",
                           .type = CallSpec::ParameterType::Boolean,
                           .shortName = "e",
                           .description = "Enable or disable passthrough of the device.",
                           .required = true},
                          {.name = "apply-now",
                           .type = CallSpec::ParameterType::Flag,
                           .shortName = "a",
                           .description = "If this flag is present, the change takes effect immediately; otherwise "
                                          "the change takes effect after a host reboot. This flag causes the device "
                                          "to be unbound from its native driver andbound to the Ostrel's PCI "
                                          "passthrough driver(or vice-versa depending on the setting of the "
                                          "--enable parameter)."},
                          {.name = "force",
                           .type = CallSpec::ParameterType::Flag,
                           .shortName = "f",
                           .description = "Enable passthrough even of a device that the host itself uses (a mounted "
                                          "filesystem, active swap, a network interface in use, the boot display), "
                                          "which it then loses; a warning names what was taken."}},
           .result = AutoCli::ResultShape::YesNo(),
           .failurePrefix = "Unable to configure the PCI device: "}) {}

void PciPassthruSet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                     const std::shared_ptr<CallSpec::Output> &output) {
  const std::string &deviceId = input->GetParameter("device-id");
  const bool enable = input->GetParameterBool("enable");

  std::uint16_t segment = 0;
  std::uint8_t bus = 0, slot = 0, function = 0;
  if (!Halvo::Hardware::PciDevice::ParsePciString(deviceId, true, &segment, &bus, &slot, &function)) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Invalid format for PCI device ID ", deviceId,
                                                "; expected [segment:]bus:device.function in hexadecimal, as "
                                                "0000:0a:00.1 or 0a:00.1 (see: rivivodoz hardware pci list)"),
                            Tarsel::ErrorKind::Invalid);
    return;
  }
  std::unique_ptr<Halvo::Hardware::PciDevice> device;
  const OstrelCtl::Hardware::PciDeviceImpl *found = nullptr;
  try {
    auto made = std::make_unique<OstrelCtl::Hardware::PciDeviceImpl>(segment, bus, slot, function);
    found = made.get();
    device = std::move(made);
  } catch (const Halvo::Lib::HalvoException &) {
    output->AddErrorMessage(
        Halvo::Misc::StrCat("Did not find PCI device at ", deviceId, " (see: rivivodoz hardware pci list)"),
        Tarsel::ErrorKind::Absent);
    return;
  }

  // What the function is doing now decides what the change does.
  const OstrelCtl::Util::HostLock lock(OstrelCtl::Util::kPciPassthroughLock, "Another PCI passthrough change");
  if (device->IsPassthruActive()) {
    output->AddErrorMessage(
        enable ? Halvo::Misc::StrCat("Invalid input, device ", deviceId, " is already in passthru mode")
               : Halvo::Misc::StrCat("Device ", deviceId, " is in use by a VM in passthru mode, try again later"),
        enable ? Tarsel::ErrorKind::Invalid : Tarsel::ErrorKind::Busy);
    return;
  }
  const bool applyNow = input->IsFlagSet("apply-now");
  const std::vector<OstrelCtl::Hardware::HostUse> uses =
      enable ? found->HostUses() : std::vector<OstrelCtl::Hardware::HostUse>();
  if (!uses.empty() && !input->IsFlagSet("force")) {
    output->AddErrorMessage("PCI function " + device->GetAddress() + " holds " +
                                OstrelCtl::Hardware::DescribeHostUses(uses) + "; " +
                                OstrelCtl::Hardware::HostUseRemedy(uses) + " first, or pass --force",
                            Tarsel::ErrorKind::Busy);
    return;
  }
  if (applyNow && enable) OstrelCtl::Hardware::PciInfoImpl().RequirePassthroughDriver();
  device->SetConfiguredOwner(enable ? Halvo::Hardware::kPciOwnerPassthru : Halvo::Hardware::kPciOwnerOstrel);
  if (applyNow) {
    OstrelCtl::Hardware::PciInfoImpl pciInfo;
    pciInfo.PciPassthruRebindDev(device);
  }
  // The result keeps its form; what was taken goes to the warnings on standard error.
  if (!uses.empty())
    Tarsel::Log(applyNow ? "warning: --force: PCI function %s was taken from the host, which held %s"
                         : "warning: --force: PCI function %s goes to passthrough at the next boot, though the host "
                           "holds %s",
                device->GetAddress().c_str(), OstrelCtl::Hardware::DescribeHostUses(uses).c_str());
  output->SetRootObject(MetaObj::MetaBool::New(true));
}

}  // namespace TarselCli::Hardware
