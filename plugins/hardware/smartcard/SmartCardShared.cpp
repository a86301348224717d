/*
 * Implements the smart-card helpers. GetSmartCardInfo takes the subsystem out of a temporary
 * hardware-information object. ForEachToken walks the slots, applies the optional --slot filter
 * and calls the visitor for each token that can be read.
 */
#include "SmartCardShared.h"

#include <optional>

#include "ostrelctl/HardwareInfo.h"
#include "ostrelctl/Host.h"

namespace TarselCli::Hardware {

std::unique_ptr<Halvo::Hardware::SmartCardInfo> GetSmartCardInfo() {
  // Called for its effect; the returned host is not used.
  Halvo::HostFactory::GetHost();
  // The hardware-information object is destroyed at the end of this expression; the caller owns
  // the returned subsystem.
  return Halvo::Host::GetHardwareInfo()->GetSmartCardInfo();
}

void ForEachToken(const Kestrix::CallSpec::Input &input, Halvo::Hardware::SmartCardInfo &smartCards,
                  const TokenVisitor &visit) {
  const std::vector<Halvo::Hardware::SmartCardSlot> slots = smartCards.GetSlots();
  const std::optional<std::int64_t> only =
      input.HasParameter("slot") ? std::optional(input.GetParameterInt("slot")) : std::nullopt;
  for (const Halvo::Hardware::SmartCardSlot &slot : slots) {
    // A --slot naming no existing slot visits nothing, without an error.
    if (only && slot.slotId != *only) continue;
    Halvo::Hardware::SmartCardToken token;
    // A slot whose token cannot be read is skipped silently.
    if (smartCards.GetToken(slot, token)) visit(slot, token);
  }
}

}  // namespace TarselCli::Hardware
