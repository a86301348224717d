#include "PciDeviceList.h"

#include <cstdlib>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/PciInfo.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

const char *OwnerText(std::uint32_t owner) {
  switch (owner) {
    case Halvo::Hardware::kPciOwnerOstrel: return "Ostrel";
    case Halvo::Hardware::kPciOwnerPassthru: return "VM Passthru";
    default: return "Unknown";
  }
}

std::shared_ptr<CallSpec::ParameterSpec> NewHexParameter(const char *name, const char *shortName,
                                                         const char *description,
                                                         const std::shared_ptr<CallSpec::ParameterConstraint> &hex) {
  auto parameter = CallSpec::ParameterSpec::New(name, CallSpec::ParameterType::Text);
  parameter->SetRequired(false);
  parameter->SetShortName(shortName);
  parameter->SetDescription(description);
  parameter->SetConstraint(hex);
  return parameter;
}

// Bits set in mask are left out of the comparison; class bits above the
// code's 16 bits match nothing unless masked.
bool ClassMatches(std::uint16_t code, std::int64_t wanted, std::int64_t mask) {
  return ((std::uint64_t{code} ^ static_cast<std::uint64_t>(wanted)) & ~static_cast<std::uint64_t>(mask)) == 0;
}

void SetRelative(MetaObj::MetaStruct &record, const char *nameField, const char *addressField,
                 const std::unique_ptr<Halvo::Hardware::PciDevice> &relative) {
  record.SetField(nameField, relative ? relative->GetName() : std::string());
  record.SetField(addressField, relative ? relative->GetAddress() : std::string());
}

}  // namespace

std::shared_ptr<PciDeviceList> PciDeviceList::New() { return std::shared_ptr<PciDeviceList>(new PciDeviceList()); }

PciDeviceList::PciDeviceList() {
  SetDescription("List all of the PCI devices on this host.");
  SetDefaultOutputFormatter("simple");
  SetDefaultOutputParameter("header:PciDevice", "%Address%");
  SetDefaultOutputParameter(
      "fields:PciDevice",
      "Address,Segment,Bus,Slot,Function,Vendor Name,Device Name,Configured Owner,Current Owner,Vendor ID,Device "
      "ID,SubVendor ID,SubDevice ID,Device Class,Device Class Name,Programming Interface,Revision ID,Interrupt "
      "Line,IRQ,Interrupt Vector,PCI Pin,Spawned Bus,Flags,Module ID,Module Name,Chassis,Physical Slot,Slot "
      "Description,Device Layer Bus Address,Passthru Capable,Parent Device Address,Dependent Device Address,Reset "
      "Method,FPT Sharable,NUMA Node,Hardware Label,Virtual Function");
  SetDefaultOutputParameter("printf:PciDevice.Segment", "0x%04x");
  SetDefaultOutputParameter("printf:PciDevice.Bus", "0x%02x");
  SetDefaultOutputParameter("printf:PciDevice.Slot", "0x%02x");
  SetDefaultOutputParameter("printf:PciDevice.Function", "0x%x");
  SetDefaultOutputParameter("printf:PciDevice.Vendor ID", "0x%04x");
  SetDefaultOutputParameter("printf:PciDevice.Device ID", "0x%04x");
  SetDefaultOutputParameter("printf:PciDevice.SubVendor ID", "0x%04x");
  SetDefaultOutputParameter("printf:PciDevice.SubDevice ID", "0x%04x");
  SetDefaultOutputParameter("printf:PciDevice.Device Class", "0x%04x");
  SetDefaultOutputParameter("printf:PciDevice.Programming Interface", "0x%02x");
  SetDefaultOutputParameter("printf:PciDevice.Revision ID", "0x%02x");
  SetDefaultOutputParameter("printf:PciDevice.Interrupt Line", "0x%02x");
  SetDefaultOutputParameter("printf:PciDevice.Interrupt Vector", "0x%02x");
  SetDefaultOutputParameter("printf:PciDevice.PCI Pin", "0x%02x");
  SetDefaultOutputParameter("printf:PciDevice.Spawned Bus", "0x%02x");
  SetDefaultOutputParameter("printf:PciDevice.Flags", "0x%04x");
}

std::shared_ptr<CallSpec::InputSpec> PciDeviceList::GetInputSpecInternal() {
  auto hex = CallSpec::ParameterConstraint::New(CallSpec::ParameterConstraintType::Regex);
  hex->SetStringRegex("0x[0-9a-fA-F]+");
  auto spec = CallSpec::InputSpec::New();
  spec->AddParameter(NewHexParameter("class", "c", "Filter the PCI devices based on their hexadecimal Class ID", hex));
  spec->AddParameter(NewHexParameter("mask", "m", "Mask the filter provided by the class flag", hex));
  return spec;
}

std::shared_ptr<CallSpec::OutputSpec> PciDeviceList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure()));
  return spec;
}

std::shared_ptr<MetaObj::MetaStruct> PciDeviceList::GetOutputStructure() {
  auto device = MetaObj::MetaStruct::New("PciDevice");
  device->SetField("Address", MetaObj::MetaString::New());
  for (const char *field : {"Segment", "Bus", "Slot", "Function"}) device->SetField(field, MetaObj::MetaInt::New());
  for (const char *field : {"Ostrel Name", "Vendor Name", "Device Name", "Configured Owner", "Current Owner"})
    device->SetField(field, MetaObj::MetaString::New());
  for (const char *field : {"Vendor ID", "Device ID", "SubVendor ID", "SubDevice ID", "Device Class"})
    device->SetField(field, MetaObj::MetaInt::New());
  device->SetField("Device Class Name", MetaObj::MetaString::New());
  for (const char *field : {"Programming Interface", "Revision ID", "Interrupt Line", "IRQ", "Interrupt Vector",
                            "PCI Pin", "Spawned Bus", "Flags", "Module ID"})
    device->SetField(field, MetaObj::MetaInt::New());
  device->SetField("Module Name", MetaObj::MetaString::New());
  device->SetField("Chassis", MetaObj::MetaInt::New());
  device->SetField("Physical Slot", MetaObj::MetaInt::New());
  device->SetField("Slot Description", MetaObj::MetaString::New());
  device->SetField("Device Layer Bus Address", MetaObj::MetaString::New());
  device->SetField("Passthru Capable", MetaObj::MetaBool::New());
  for (const char *field :
       {"Parent Device", "Dependent Device", "Parent Device Address", "Dependent Device Address", "Reset Method"})
    device->SetField(field, MetaObj::MetaString::New());
  device->SetField("FPT Sharable", MetaObj::MetaBool::New());
  device->SetField("NUMA Node", MetaObj::MetaInt::New());
  device->SetField("Hardware Label", MetaObj::MetaString::New());
  device->SetField("Virtual Function", MetaObj::MetaString::New());
  return device;
}

void PciDeviceList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                    const std::shared_ptr<CallSpec::Output> &output) {
  try {
    OstrelCtl::Hardware::PciInfoImpl pciInfo;
    std::vector<std::unique_ptr<Halvo::Hardware::PciDevice>> devices = pciInfo.GetAllPciDevices();
    // Records are handed over one by one: the renderer may write each at once
    // rather than keep thousands of them.
    output->SetRootObject(MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure()));

    const bool filter = input->HasParameter("class");
    std::int64_t wantedClass = 0;
    std::int64_t mask = 0;
    if (filter) {
      wantedClass = std::strtoll(input->GetParameter("class").c_str(), nullptr, 16);
      if (input->HasParameter("mask")) mask = std::strtoll(input->GetParameter("mask").c_str(), nullptr, 16);
    }

    for (std::unique_ptr<Halvo::Hardware::PciDevice> &device : devices) {
      if (filter && !ClassMatches(device->GetDeviceClass(), wantedClass, mask)) continue;

      const std::uint32_t segment = device->GetSegment();
      const std::uint8_t bus = device->GetBus();
      const std::uint8_t slot = device->GetSlot();
      const std::uint8_t function = device->GetFunction();
      const std::string address = device->GetAddress();
      auto record = GetOutputStructure();
      record->SetField("Address", address);
      record->SetField("Segment", segment);
      record->SetField("Bus", bus);
      record->SetField("Slot", slot);
      record->SetField("Function", function);

      record->SetField("Vendor ID", device->GetVendorId());
      record->SetField("Device ID", device->GetDeviceId());
      record->SetField("SubVendor ID", device->GetSubVendorId());
      record->SetField("SubDevice ID", device->GetSubDeviceId());
      record->SetField("Vendor Name", device->GetVendor());
      record->SetField("Device Name", device->GetDeviceName());

      const std::uint32_t configuredOwner = device->GetConfiguredOwner();
      const std::uint32_t currentOwner = device->GetCurrentOwner();
      record->SetField("Configured Owner", OwnerText(configuredOwner));
      record->SetField("Current Owner", OwnerText(currentOwner));

      record->SetField("Device Class", device->GetDeviceClass());
      record->SetField("Device Class Name", device->GetDeviceClassName());
      record->SetField("Programming Interface", device->GetProgIf());
      record->SetField("Revision ID", device->GetRevision());
      record->SetField("Interrupt Line", device->GetInterruptLine());
      record->SetField("IRQ", device->GetIrq());
      record->SetField("Interrupt Vector", device->GetInterruptVector());
      record->SetField("PCI Pin", device->GetInterruptPin());
      record->SetField("Spawned Bus", device->GetSpawnedBus());
      record->SetField("Flags", device->GetFlags());

      const std::uint32_t moduleId = device->GetModuleId();
      const std::string moduleName = device->GetModuleName();
      const bool noModule = moduleId == Halvo::Hardware::kNoModule;
      record->SetField("Module ID", noModule ? std::int64_t{-1} : std::int64_t{moduleId});
      record->SetField("Module Name", noModule ? std::string("None") : moduleName);

      record->SetField("Chassis", device->GetChassis());
      record->SetField("Physical Slot", device->GetPhysicalSlot());
      record->SetField("Slot Description", device->GetSlotDescription());
      record->SetField("Device Layer Bus Address", device->GetDeviceLayerBusAddress());
      record->SetField("NUMA Node", device->GetNumaNode());
      record->SetField("Passthru Capable", device->IsPassthruCapable());

      const std::unique_ptr<Halvo::Hardware::PciDevice> parent = device->GetParentDevice();
      SetRelative(*record, "Parent Device", "Parent Device Address", parent);
      const std::unique_ptr<Halvo::Hardware::PciDevice> dependent = device->GetDependentDevice();
      SetRelative(*record, "Dependent Device", "Dependent Device Address", dependent);

      record->SetField("Reset Method", device->GetResetMethod());
      record->SetField("FPT Sharable", device->IsPassthruCapable());
      record->SetField("Hardware Label", device->GetHardwareLabel());
      record->SetField("Virtual Function", device->GetVirtualFunction());
      // A device keeps what it read and its open folder; let both go now.
      device.reset();
      output->AddItem(record);
    }
  } catch (const Halvo::Lib::HalvoException &error) {
    output->SetRootObject(nullptr);
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to list PCI devices: ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
