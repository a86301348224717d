#include "SmartCardSlotList.h"

#include "SmartCardShared.h"
#include "kestrix/Columns.h"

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

SmartCardSlotList::SmartCardSlotList()
    : DeclaredCommand({.description = "Information about connected smart card readers.",
                       .result = AutoCli::ResultShape::ListOf(Columns()),
                       .formatter = "table",
                       .failurePrefix = kSmartCardErrorPrefix}) {}

void SmartCardSlotList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                        const std::shared_ptr<CallSpec::Output> &output) {
  const std::unique_ptr<Halvo::Hardware::SmartCardInfo> smartCards = GetSmartCardInfo();
  const std::vector<SmartCardSlot> slots = smartCards->GetSlots();
  output->SetRootObject(Columns().List(slots));
}

}  // namespace TarselCli::Hardware
