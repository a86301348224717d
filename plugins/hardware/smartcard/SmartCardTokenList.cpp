#include "SmartCardTokenList.h"

#include "SmartCardShared.h"
#include "kestrix/Columns.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

struct TokenRow {
  const Halvo::Hardware::SmartCardSlot &slot;
  const Halvo::Hardware::SmartCardToken &token;
};

using TokenColumns = AutoCli::Columns<const TokenRow>;

const TokenColumns &Columns() {
  static const TokenColumns columns(
      "SmartCardToken", AutoCli::Heading{"Slot %Id%"},
      {
          TokenColumns::Int("Id", [](const TokenRow &row) { return row.slot.slotId; }).Hidden(),
          TokenColumns::Text("Label", [](const TokenRow &row) { return row.token.label; }),
          TokenColumns::Text("Manufacturer", [](const TokenRow &row) { return row.token.manufacturer; }),
          TokenColumns::Text("Model", [](const TokenRow &row) { return row.token.model; }),
          TokenColumns::Text("Serial Number", [](const TokenRow &row) { return row.token.serialNumber; }),
          TokenColumns::Text("Hardware Version", [](const TokenRow &row) { return row.token.hardwareVersion; }),
          TokenColumns::Text("Firmware Version", [](const TokenRow &row) { return row.token.firmwareVersion; }),
          TokenColumns::Bool("Random Number Generator", [](const TokenRow &row) { return row.token.hasRng; }),
          TokenColumns::Bool("Write Protected", [](const TokenRow &row) { return row.token.writeProtected; }),
          TokenColumns::Bool("Login Required", [](const TokenRow &row) { return row.token.loginRequired; }),
          TokenColumns::Bool("User PIN Initialized", [](const TokenRow &row) { return row.token.userPinInitialized; }),
          TokenColumns::Texts("Active Directory UPNs", [](const TokenRow &row) { return row.token.upns; }),
      });
  return columns;
}

}  // namespace

SmartCardTokenList::SmartCardTokenList()
    : DeclaredCommand({.description = "Information about inserted smart cards.",
                       .parameters = {SlotParameter("List tokens only for the given slot.")},
                       .result = AutoCli::ResultShape::ListOf(Columns()),
                       .failurePrefix = kSmartCardErrorPrefix}) {}

void SmartCardTokenList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                         const std::shared_ptr<CallSpec::Output> &output) {
  const std::unique_ptr<Halvo::Hardware::SmartCardInfo> smartCards = GetSmartCardInfo();
  auto list = Columns().NewList();
  ForEachToken(*input, *smartCards,
               [&](const Halvo::Hardware::SmartCardSlot &slot, const Halvo::Hardware::SmartCardToken &token) {
                 list->Add(Columns().Record(TokenRow{slot, token}));
               });
  output->SetRootObject(list);
}

}  // namespace TarselCli::Hardware
