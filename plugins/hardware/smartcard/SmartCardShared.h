#pragma once
// What the smart-card commands share: the common start of their executions,
// their error prefix and the slot filter of the list commands.

#include <functional>
#include <memory>

#include "kestrix/CallSpec.h"
#include "ostrelctl/SmartCardInfo.h"

namespace TarselCli::Hardware {

inline constexpr char kSmartCardErrorPrefix[] = "Unable to get smart card status: ";

// The host's smart-card subsystem, taken from a hardware-information object
// that is gone again when this returns. Throws HalvoException.
std::unique_ptr<Halvo::Hardware::SmartCardInfo> GetSmartCardInfo();

// The optional integer parameter "slot" (-s) with that help text.
inline Kestrix::CallSpec::Parameter SlotParameter(const char *description) {
  return {
      .name = "slot", .type = Kestrix::CallSpec::ParameterType::Integer, .shortName = "s", .description = description};
}

using TokenVisitor =
    std::function<void(const Halvo::Hardware::SmartCardSlot &, const Halvo::Hardware::SmartCardToken &)>;

// Calls visit, in the host's order, for each slot holding a token that can be
// read: every slot, or only the one that the parameter "slot" names.
void ForEachToken(const Kestrix::CallSpec::Input &input, Halvo::Hardware::SmartCardInfo &smartCards,
                  const TokenVisitor &visit);

}  // namespace TarselCli::Hardware
