#include "PciPassthruList.h"

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HardwareInfo.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

std::shared_ptr<PciPassthruList> PciPassthruList::New() { return std::make_shared<PciPassthruList>(); }

PciPassthruList::PciPassthruList() {
  SetDescription("Display PCI device passthru configuration.");
  SetDefaultOutputFormatter("table");
  SetDefaultOutputParameter("fields:PCIPassthruDevice", "Device ID,Enabled");
}

std::shared_ptr<CallSpec::InputSpec> PciPassthruList::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> PciPassthruList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure()));
  return spec;
}

std::shared_ptr<MetaObj::MetaStruct> PciPassthruList::GetOutputStructure() {
  auto device = MetaObj::MetaStruct::New("PCIPassthruDevice");
  device->SetField("Device ID", MetaObj::MetaString::New());
  device->SetField("Enabled", MetaObj::MetaBool::New());
  return device;
}

void PciPassthruList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                      const std::shared_ptr<CallSpec::Output> &output) {
  auto list = MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure());
  const std::unique_ptr<Halvo::Hardware::PciInfo> pciInfo = Halvo::Host::GetHardwareInfo()->GetPciInfo();
  try {
    const std::vector<std::unique_ptr<Halvo::Hardware::PciDevice>> devices = pciInfo->GetAllPciDevices();
    for (const std::unique_ptr<Halvo::Hardware::PciDevice> &device : devices) {
      if (!device->IsPassthruCapable()) continue;
      auto record = MetaObj::MetaStruct::New("PCIPassthruDevice");
      record->SetField("Device ID", device->GetAddress());
      record->SetField("Enabled", device->GetConfiguredOwner() == Halvo::Hardware::kPciOwnerPassthru);
      list->Add(record);
    }
    output->SetRootObject(list);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to list PCI device: ", error.what()));
  }
}

}  // namespace TarselCli::Hardware
