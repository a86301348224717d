#include "SmartCardTokenList.h"

#include "SmartCardShared.h"
#include "kestrix/Columns.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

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

std::shared_ptr<SmartCardTokenList> SmartCardTokenList::New() {
  return std::shared_ptr<SmartCardTokenList>(new SmartCardTokenList());
}

SmartCardTokenList::SmartCardTokenList() {
  SetDescription("Information about inserted smart cards.");
  Columns().SetDefaults(*this);
}

std::shared_ptr<MetaObj::MetaStruct> SmartCardTokenList::GetOutputStructure() { return Columns().Template(); }

std::shared_ptr<CallSpec::InputSpec> SmartCardTokenList::GetInputSpecInternal() {
  return NewSlotInputSpec("List tokens only for the given slot.");
}

std::shared_ptr<CallSpec::OutputSpec> SmartCardTokenList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(Columns().NewList());
  return spec;
}

void SmartCardTokenList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                         const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::unique_ptr<Halvo::Hardware::SmartCardInfo> smartCards = GetSmartCardInfo();
    auto list = Columns().NewList();
    ForEachToken(*input, *smartCards,
                 [&](const Halvo::Hardware::SmartCardSlot &slot, const Halvo::Hardware::SmartCardToken &token) {
                   list->Add(Columns().Record(TokenRow{slot, token}));
                 });
    output->SetRootObject(list);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat(kSmartCardErrorPrefix, error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
