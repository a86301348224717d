#include "SmartCardSlotList.h"

#include "SmartCardShared.h"
#include "kestrix/Columns.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::SmartCardSlot;

namespace {

using SlotColumns = AutoCli::Columns<const SmartCardSlot>;

const SlotColumns &Columns() {
  static const SlotColumns columns(
      "SmartCardSlot",
      {
          SlotColumns::Int("Slot", [](const SmartCardSlot &slot) { return slot.slotId; }),
          SlotColumns::Text("Description", [](const SmartCardSlot &slot) { return slot.description; }),
          SlotColumns::Text("Manufacturer", [](const SmartCardSlot &slot) { return slot.manufacturer; }),
          SlotColumns::Text("Hardware Version", [](const SmartCardSlot &slot) { return slot.hardwareVersion; }),
          SlotColumns::Text("Firmware Version", [](const SmartCardSlot &slot) { return slot.firmwareVersion; }),
          SlotColumns::Bool("Token Present", [](const SmartCardSlot &slot) { return slot.tokenPresent; }),
          SlotColumns::Bool("Removable Device", [](const SmartCardSlot &slot) { return slot.removableDevice; }),
          SlotColumns::Bool("Hardware Slot", [](const SmartCardSlot &slot) { return slot.hardwareSlot; }),
      });
  return columns;
}

}  // namespace

std::shared_ptr<SmartCardSlotList> SmartCardSlotList::New() {
  return std::shared_ptr<SmartCardSlotList>(new SmartCardSlotList());
}

SmartCardSlotList::SmartCardSlotList() {
  SetDescription("Information about connected smart card readers.");
  SetDefaultOutputFormatter("table");
  Columns().SetDefaults(*this);
}

std::shared_ptr<MetaObj::MetaStruct> SmartCardSlotList::GetOutputStructure() { return Columns().Template(); }

std::shared_ptr<CallSpec::InputSpec> SmartCardSlotList::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> SmartCardSlotList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(Columns().NewList());
  return spec;
}

void SmartCardSlotList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                        const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::unique_ptr<Halvo::Hardware::SmartCardInfo> smartCards = GetSmartCardInfo();
    const std::vector<SmartCardSlot> slots = smartCards->GetSlots();
    output->SetRootObject(Columns().List(slots));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat(kSmartCardErrorPrefix, error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
