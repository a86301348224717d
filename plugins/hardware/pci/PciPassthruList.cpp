#include "PciPassthruList.h"

#include "kestrix/Columns.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HardwareInfo.h"
#include "ostrelctl/Host.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::PciDevice;

namespace {

using PassthruColumns = AutoCli::Columns<const PciDevice>;

const PassthruColumns &Columns() {
  static const PassthruColumns columns(
      "PCIPassthruDevice",
      {
          PassthruColumns::Text("Device ID", [](const PciDevice &device) { return device.GetAddress(); }),
          PassthruColumns::Bool("Enabled",
                                [](const PciDevice &device) {
                                  return device.GetConfiguredOwner() == Halvo::Hardware::kPciOwnerPassthru;
                                }),
      });
  return columns;
}

}  // namespace

std::shared_ptr<PciPassthruList> PciPassthruList::New() { return std::make_shared<PciPassthruList>(); }

PciPassthruList::PciPassthruList() {
  SetDescription("Display PCI device passthru configuration.");
  SetDefaultOutputFormatter("table");
  Columns().SetDefaults(*this);
}

std::shared_ptr<CallSpec::InputSpec> PciPassthruList::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> PciPassthruList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(Columns().NewList());
  return spec;
}

std::shared_ptr<MetaObj::MetaStruct> PciPassthruList::GetOutputStructure() { return Columns().Template(); }

void PciPassthruList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                      const std::shared_ptr<CallSpec::Output> &output) {
  auto list = Columns().NewList();
  const std::unique_ptr<Halvo::Hardware::PciInfo> pciInfo = Halvo::Host::GetHardwareInfo()->GetPciInfo();
  try {
    const std::vector<std::unique_ptr<PciDevice>> devices = pciInfo->GetAllPciDevices();
    for (const std::unique_ptr<PciDevice> &device : devices) {
      if (!device->IsPassthruCapable()) continue;
      list->Add(Columns().Record(*device));
    }
    output->SetRootObject(list);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to list PCI device: ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
