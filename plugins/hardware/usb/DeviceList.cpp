#include "DeviceList.h"

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/Usb.h"

namespace TarselCli::usb {

using namespace Kestrix;
using OstrelCtl::Hardware::UsbDeviceEntry;

namespace {

const char *ConnectionText(bool arbitratorRunning, const UsbDeviceEntry &entry) {
  if (!arbitratorRunning) return "no (usbarbitrator is not running)";
  return entry.passthroughEnabled ? "yes" : "no (passthrough disabled)";
}

}  // namespace

std::shared_ptr<DeviceList> DeviceList::New() { return std::make_shared<DeviceList>(); }

DeviceList::DeviceList() {
  SetDescription("List usb devices and their passthrough status");
  SetDefaultOutputFormatter("table");
  SetDefaultOutputParameter("fields:UsbDevice", "Bus,Dev,VendorId,ProductId,Enabled,Can Connect to VM,Name");
  SetDefaultOutputParameter("wrap-last", "true");
}

std::shared_ptr<MetaObj::MetaStruct> DeviceList::GetOutputStructure() {
  auto device = MetaObj::MetaStruct::New("UsbDevice");
  for (const char *field : {"Bus", "Dev", "VendorId", "ProductId"}) device->SetField(field, MetaObj::MetaString::New());
  device->SetField("Enabled", MetaObj::MetaBool::New());
  device->SetField("Can Connect to VM", MetaObj::MetaString::New());
  device->SetField("Name", MetaObj::MetaString::New());
  return device;
}

std::shared_ptr<CallSpec::InputSpec> DeviceList::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> DeviceList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure()));
  return spec;
}

void DeviceList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                 const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::vector<UsbDeviceEntry> entries = OstrelCtl::Hardware::ListUsb();
    auto list = MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure());
    const bool arbitratorRunning = OstrelCtl::Hardware::IsUsbarbRunning();
    for (const UsbDeviceEntry &entry : entries) {
      if (entry.excluded) continue;
      auto record = GetOutputStructure();
      record->SetField("Bus", Halvo::Misc::StrPrintf("%x", entry.bus));
      record->SetField("Dev", Halvo::Misc::StrPrintf("%x", entry.device));
      record->SetField("VendorId", Halvo::Misc::StrPrintf("%x", entry.vendorId));
      record->SetField("ProductId", Halvo::Misc::StrPrintf("%x", entry.productId));
      record->SetField("Enabled", entry.passthroughEnabled != 0);
      record->SetField("Can Connect to VM", ConnectionText(arbitratorRunning, entry));
      record->SetField("Name", entry.name);
      list->Add(record);
    }
    output->SetRootObject(list);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage("Error listing usb devices", error.GetKind());
  }
}

}  // namespace TarselCli::usb
