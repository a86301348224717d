#include "PciPassthruSet.h"

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostLock.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/PciInfo.h"
#include "pci/PciDeviceImpl.h"
#include "pci/PciInfoImpl.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

std::shared_ptr<CallSpec::ParameterSpec> NewParameter(const char *name, CallSpec::ParameterType type, bool required,
                                                      const char *shortName, const char *description) {
  auto parameter = CallSpec::ParameterSpec::New(name, type);
  parameter->SetRequired(required);
  parameter->SetShortName(shortName);
  parameter->SetDescription(description);
  return parameter;
}

}  // namespace

std::shared_ptr<PciPassthruSet> PciPassthruSet::New() { return std::make_shared<PciPassthruSet>(); }

PciPassthruSet::PciPassthruSet() { SetDescription("Configure PCI device for passthrough."); }

std::shared_ptr<CallSpec::InputSpec> PciPassthruSet::GetInputSpecInternal() {
  auto spec = CallSpec::InputSpec::New();
  spec->AddParameter(NewParameter("device-id", CallSpec::ParameterType::Text, true, "d",
                                  "The bus ID of the PCI device (e.g., 0000:0a:00.1)."));
  spec->AddParameter(NewParameter("enable", CallSpec::ParameterType::Boolean, true, "e",
                                  "Enable or disable passthrough of the device."));
  spec->AddParameter(NewParameter(
      "apply-now", CallSpec::ParameterType::Flag, false, "a",
      "If this flag is present, the change takes effect immediately; otherwise the change takes effect after a host "
      "reboot. This flag causes the device to be unbound from its native driver andbound to the Ostrel's PCI "
      "passthrough driver(or vice-versa depending on the setting of the --enable parameter)."));
  return spec;
}

std::shared_ptr<CallSpec::OutputSpec> PciPassthruSet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaBool::New());
  return spec;
}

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
  try {
    device = std::make_unique<OstrelCtl::Hardware::PciDeviceImpl>(segment, bus, slot, function);
  } catch (const Halvo::Lib::HalvoException &) {
    output->AddErrorMessage(
        Halvo::Misc::StrCat("Did not find PCI device at ", deviceId, " (see: rivivodoz hardware pci list)"),
        Tarsel::ErrorKind::Absent);
    return;
  }

  try {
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
    if (applyNow && enable) OstrelCtl::Hardware::PciInfoImpl().RequirePassthroughDriver();
    device->SetConfiguredOwner(enable ? Halvo::Hardware::kPciOwnerPassthru : Halvo::Hardware::kPciOwnerOstrel);
    if (applyNow) {
      OstrelCtl::Hardware::PciInfoImpl pciInfo;
      pciInfo.PciPassthruRebindDev(device);
    }
    output->SetRootObject(MetaObj::MetaBool::New(true));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to configure the PCI device: ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
