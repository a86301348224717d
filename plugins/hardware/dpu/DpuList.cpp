#include "DpuList.h"

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/PciInfo.h"
#include "ostrelctl/SmartNic.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

const char kNotAvailable[] = "N/A";
const char *const kFields[] = {"Device Alias",     "Vendor",        "Model",
                               "Base PCI Address", "Serial Number", "Firmware Version"};

std::string OrNotAvailable(const std::string &text) { return text.empty() ? kNotAvailable : text; }

struct PciIdentity {
  std::string vendor;
  std::string model;
};

// Looks the unit's base function up; a failure is reported on the output and
// leaves what was read so far.
PciIdentity LookUpBaseFunction(const Halvo::SmartNic::SmartNic &unit, const std::string &address,
                               CallSpec::Output &output) {
  PciIdentity identity;
  try {
    std::uint16_t segment = 0;
    std::uint8_t bus = 0, slot = 0, function = 0;
    if (!Halvo::Hardware::PciDevice::ParsePciString(address, true, &segment, &bus, &slot, &function)) {
      output.AddErrorMessage(Halvo::Misc::StrCat("Invalid format for PCI device ID ", address,
                                                 Halvo::Misc::StrCat("(alias: ", unit.GetAlias(), ")")));
      return identity;
    }
    const auto device = std::make_unique<OstrelCtl::Hardware::PciDeviceImpl>(segment, bus, slot, function);
    identity.vendor = device->GetVendor();
    identity.model = device->GetDeviceName();
  } catch (const Halvo::Lib::HalvoException &) {
    output.AddErrorMessage(Halvo::Misc::StrCat("Did not find PCI device at ", address,
                                               Halvo::Misc::StrCat("(alias: ", unit.GetAlias(), ")")));
  }
  return identity;
}

}  // namespace

std::shared_ptr<DpuList> DpuList::New() { return std::make_shared<DpuList>(); }

DpuList::DpuList() {
  SetDescription("List all DPUs on the system.");
  SetDefaultOutputFormatter("table");
  SetDefaultOutputParameter(Halvo::Misc::StrCat("fields:", "DataProcessingUnit"),
                            "Device Alias,Vendor,Model,Base PCI Address,Serial Number,Firmware Version");
}

std::shared_ptr<CallSpec::InputSpec> DpuList::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> DpuList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure()));
  return spec;
}

std::shared_ptr<MetaObj::MetaStruct> DpuList::GetOutputStructure() {
  auto unit = MetaObj::MetaStruct::New("DataProcessingUnit");
  for (const char *field : kFields) unit->SetField(field, MetaObj::MetaString::New());
  return unit;
}

void DpuList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                              const std::shared_ptr<CallSpec::Output> &output) {
  try {
    auto list = MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure());
    const Halvo::SmartNic::SmartNicList units = Halvo::SmartNic::SmartNicInfo::GetSmartNics();
    list->Reserve(units.size());
    for (const std::unique_ptr<Halvo::SmartNic::SmartNic> &unit : units) {
      const std::string address = unit->GetBasePciAddress();
      const std::string serial = unit->GetSerialNumber();
      const std::string firmware = unit->GetFirmwareVersion();
      const PciIdentity identity = LookUpBaseFunction(*unit, address, *output);

      auto record = GetOutputStructure();
      record->SetField("Device Alias", unit->GetAlias());
      record->SetField("Vendor", OrNotAvailable(identity.vendor));
      record->SetField("Model", OrNotAvailable(identity.model));
      record->SetField("Base PCI Address", address);
      record->SetField("Serial Number", OrNotAvailable(serial));
      record->SetField("Firmware Version", OrNotAvailable(firmware));
      list->Add(record);
    }
    output->SetRootObject(list);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Failed to list DPUs: ", error.what()));
  }
}

}  // namespace TarselCli::Hardware
