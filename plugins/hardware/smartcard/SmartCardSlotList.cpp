#include "SmartCardSlotList.h"

#include "SmartCardShared.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

std::shared_ptr<SmartCardSlotList> SmartCardSlotList::New() {
  return std::shared_ptr<SmartCardSlotList>(new SmartCardSlotList());
}

SmartCardSlotList::SmartCardSlotList() {
  SetDescription("Information about connected smart card readers.");
  SetDefaultOutputFormatter("table");
  SetDefaultOutputParameter(
      "fields:SmartCardSlot",
      "Slot,Description,Manufacturer,Hardware Version,Firmware Version,Token Present,Removable Device,Hardware Slot");
}

std::shared_ptr<MetaObj::MetaStruct> SmartCardSlotList::GetOutputStructure() {
  auto slot = MetaObj::MetaStruct::New("SmartCardSlot");
  slot->SetField("Slot", MetaObj::MetaInt::New());
  for (const char *field : {"Description", "Manufacturer", "Hardware Version", "Firmware Version"})
    slot->SetField(field, MetaObj::MetaString::New());
  for (const char *field : {"Token Present", "Removable Device", "Hardware Slot"})
    slot->SetField(field, MetaObj::MetaBool::New());
  return slot;
}

std::shared_ptr<CallSpec::InputSpec> SmartCardSlotList::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> SmartCardSlotList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure()));
  return spec;
}

void SmartCardSlotList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                        const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::unique_ptr<Halvo::Hardware::SmartCardInfo> smartCards = GetSmartCardInfo();
    const std::vector<Halvo::Hardware::SmartCardSlot> slots = smartCards->GetSlots();
    auto list = MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure());
    for (const Halvo::Hardware::SmartCardSlot &slot : slots) {
      auto record = GetOutputStructure();
      record->SetField("Slot", slot.slotId);
      record->SetField("Description", slot.description);
      record->SetField("Manufacturer", slot.manufacturer);
      record->SetField("Hardware Version", slot.hardwareVersion);
      record->SetField("Firmware Version", slot.firmwareVersion);
      record->SetField("Token Present", slot.tokenPresent);
      record->SetField("Removable Device", slot.removableDevice);
      record->SetField("Hardware Slot", slot.hardwareSlot);
      list->Add(record);
    }
    output->SetRootObject(list);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat(kSmartCardErrorPrefix, error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
