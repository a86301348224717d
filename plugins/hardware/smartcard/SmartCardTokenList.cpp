#include "SmartCardTokenList.h"

#include "SmartCardShared.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

std::shared_ptr<SmartCardTokenList> SmartCardTokenList::New() {
  return std::shared_ptr<SmartCardTokenList>(new SmartCardTokenList());
}

SmartCardTokenList::SmartCardTokenList() {
  SetDescription("Information about inserted smart cards.");
  SetDefaultOutputFormatter("simple");
  SetDefaultOutputParameter("header:SmartCardToken", "Slot %Id%");
  SetDefaultOutputParameter("fields:SmartCardToken",
                            "Label,Manufacturer,Model,Serial Number,Hardware Version,Firmware Version,Random Number "
                            "Generator,Write Protected,Login Required,User PIN Initialized,Active Directory UPNs");
}

std::shared_ptr<MetaObj::MetaStruct> SmartCardTokenList::GetOutputStructure() {
  auto token = MetaObj::MetaStruct::New("SmartCardToken");
  token->SetField("Id", MetaObj::MetaInt::New());
  for (const char *field : {"Label", "Manufacturer", "Model", "Serial Number", "Hardware Version", "Firmware Version"})
    token->SetField(field, MetaObj::MetaString::New());
  for (const char *field : {"Random Number Generator", "Write Protected", "Login Required", "User PIN Initialized"})
    token->SetField(field, MetaObj::MetaBool::New());
  token->SetField("Active Directory UPNs", MetaObj::MetaList::New(MetaObj::MetaType::String));
  return token;
}

std::shared_ptr<CallSpec::InputSpec> SmartCardTokenList::GetInputSpecInternal() {
  return NewSlotInputSpec("List tokens only for the given slot.");
}

std::shared_ptr<CallSpec::OutputSpec> SmartCardTokenList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure()));
  return spec;
}

void SmartCardTokenList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                         const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::unique_ptr<Halvo::Hardware::SmartCardInfo> smartCards = GetSmartCardInfo();
    auto list = MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure());
    ForEachToken(*input, *smartCards,
                 [&](const Halvo::Hardware::SmartCardSlot &slot, const Halvo::Hardware::SmartCardToken &token) {
                   auto record = GetOutputStructure();
                   record->SetField("Id", slot.slotId);
                   record->SetField("Label", token.label);
                   record->SetField("Manufacturer", token.manufacturer);
                   record->SetField("Model", token.model);
                   record->SetField("Serial Number", token.serialNumber);
                   record->SetField("Hardware Version", token.hardwareVersion);
                   record->SetField("Firmware Version", token.firmwareVersion);
                   record->SetField("Random Number Generator", token.hasRng);
                   record->SetField("Write Protected", token.writeProtected);
                   record->SetField("Login Required", token.loginRequired);
                   record->SetField("User PIN Initialized", token.userPinInitialized);
                   auto upns = MetaObj::MetaList::New(MetaObj::MetaType::String);
                   upns->AddAll(token.upns);
                   record->SetField("Active Directory UPNs", upns);
                   list->Add(record);
                 });
    output->SetRootObject(list);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat(kSmartCardErrorPrefix, error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
