/*
 * Implements a command that lists inserted smart cards (tokens), one record per readable token,
 * optionally limited by --slot. ForEachToken visits each slot that holds a readable token, and the
 * visitor builds a record from a TokenRow that borrows both the slot and the token. Because the
 * row holds references, each record is built inside the visitor while those objects still exist.
 * The hidden Id column carries the slot number for the "Slot %Id%" heading.
 */
#include "SmartCardTokenList.h"

#include "SmartCardShared.h"
#include "kestrix/Columns.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

// Both members are references to objects that exist only during one visitor call, so a row must
// not be kept past that call.
struct TokenRow {
  const Halvo::Hardware::SmartCardSlot &slot;
  const Halvo::Hardware::SmartCardToken &token;
};

using TokenColumns = AutoCli::Columns<const TokenRow>;

// Built once, on first use, for both the declared shape and the records.
const TokenColumns &Columns() {
  static const TokenColumns columns(
      "SmartCardToken", AutoCli::Heading{"Slot %Id%"},
      {
          TokenColumns::Int("Id", [](const TokenRow &row) { return row.slot.slotId; })
              .Hidden()
              .Identifies()
              .Means("Number of the slot that holds the card, as smartcard slot list shows it."),
          TokenColumns::Text("Label", [](const TokenRow &row) { return row.token.label; })
              .Means("Label given to the card (token)."),
          TokenColumns::Text("Manufacturer", [](const TokenRow &row) { return row.token.manufacturer; })
              .Means("Maker of the card."),
          TokenColumns::Text("Model", [](const TokenRow &row) { return row.token.model; }).Means("Model of the card."),
          TokenColumns::Text("Serial Number", [](const TokenRow &row) { return row.token.serialNumber; })
              .Means("Serial number of the card."),
          TokenColumns::Text("Hardware Version", [](const TokenRow &row) { return row.token.hardwareVersion; })
              .Means("Version (major.minor) of the card's hardware."),
          TokenColumns::Text("Firmware Version", [](const TokenRow &row) { return row.token.firmwareVersion; })
              .Means("Version (major.minor) of the card's firmware."),
          TokenColumns::Bool("Random Number Generator", [](const TokenRow &row) { return row.token.hasRng; })
              .Means("Whether the card has a random number generator of its own."),
          TokenColumns::Bool("Write Protected", [](const TokenRow &row) { return row.token.writeProtected; })
              .Means("Whether the card is write-protected."),
          TokenColumns::Bool("Login Required", [](const TokenRow &row) { return row.token.loginRequired; })
              .Means("Whether some of the card's functions need a login with the user's PIN."),
          TokenColumns::Bool("User PIN Initialized", [](const TokenRow &row) { return row.token.userPinInitialized; })
              .Means("Whether the user's PIN has been set."),
          TokenColumns::Texts("Active Directory UPNs", [](const TokenRow &row) { return row.token.upns; })
              .Means("User principal names in the card's certificates, in the certificates' order, each once."),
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
  // Starts empty, so the result is an empty list when no slot holds a readable token or --slot
  // names none.
  auto list = Columns().NewList();
  ForEachToken(*input, *smartCards,
               [&](const Halvo::Hardware::SmartCardSlot &slot, const Halvo::Hardware::SmartCardToken &token) {
                 // One record per visited token, in the host's slot order.
                 list->Add(Columns().Record(TokenRow{slot, token}));
               });
  output->SetRootObject(list);
}

}  // namespace TarselCli::Hardware
