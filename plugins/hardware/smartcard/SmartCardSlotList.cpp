/*
 * Implements a command that lists every smart-card slot (reader) the host's PKCS#11 modules
 * report, one table row per slot. It has no slot filter and does not go through ForEachToken, so
 * slots without a card are listed too. Each row is built straight from a SmartCardSlot copied out
 * of the subsystem. The Slot column identifies each row and carries the number that --slot takes
 * in the other smart-card commands.
 */
#include "SmartCardSlotList.h"

#include "SmartCardShared.h"
#include "kestrix/Columns.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::SmartCardSlot;

namespace {

using SlotColumns = AutoCli::Columns<const SmartCardSlot>;

const SlotColumns &Columns() {
  // Built once and shared by the declared result shape and the listing, so the two cannot drift
  // apart; no heading is given.
  static const SlotColumns columns(
      "SmartCardSlot",
      {
          SlotColumns::Int("Slot", [](const SmartCardSlot &slot) { return slot.slotId; })
              .Identifies()
              .Means("Number of the slot (card reader): unique among the host's PKCS#11 modules and the same from run "
                     "to run."),
          SlotColumns::Text("Description", [](const SmartCardSlot &slot) { return slot.description; })
              .Means("Description of the reader, as its PKCS#11 module gives it."),
          SlotColumns::Text("Manufacturer", [](const SmartCardSlot &slot) { return slot.manufacturer; })
              .Means("Maker of the reader."),
          SlotColumns::Text("Hardware Version", [](const SmartCardSlot &slot) { return slot.hardwareVersion; })
              .Means("Version (major.minor) of the reader's hardware."),
          SlotColumns::Text("Firmware Version", [](const SmartCardSlot &slot) { return slot.firmwareVersion; })
              .Means("Version (major.minor) of the reader's firmware."),
          SlotColumns::Bool("Token Present", [](const SmartCardSlot &slot) { return slot.tokenPresent; })
              .Means("Whether a card (token) is in the reader."),
          SlotColumns::Bool("Removable Device", [](const SmartCardSlot &slot) { return slot.removableDevice; })
              .Means("Whether cards can be taken out of the reader."),
          SlotColumns::Bool("Hardware Slot", [](const SmartCardSlot &slot) { return slot.hardwareSlot; })
              .Means("Whether the reader is a device, rather than one that software provides."),
      });
  return columns;
}

}  // namespace

SmartCardSlotList::SmartCardSlotList()
    : DeclaredCommand({.description = "Information about connected smart card readers.",
                       .result = AutoCli::ResultShape::ListOf(Columns()),
                       .formatter = "table",
                       .failurePrefix = kSmartCardErrorPrefix}) {}

// The input is unused because no parameters are declared.
void SmartCardSlotList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                        const std::shared_ptr<CallSpec::Output> &output) {
  const std::unique_ptr<Halvo::Hardware::SmartCardInfo> smartCards = GetSmartCardInfo();
  // Copied into a local vector, so the rows do not depend on the subsystem object.
  const std::vector<SmartCardSlot> slots = smartCards->GetSlots();
  // The rows follow the host's slot order, and the list is empty when no reader is found.
  output->SetRootObject(Columns().List(slots));
}

}  // namespace TarselCli::Hardware
