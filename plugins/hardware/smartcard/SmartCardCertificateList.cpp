#include "SmartCardCertificateList.h"

#include "SmartCardShared.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

std::shared_ptr<SmartCardCertificateList> SmartCardCertificateList::New() {
  return std::shared_ptr<SmartCardCertificateList>(new SmartCardCertificateList());
}

SmartCardCertificateList::SmartCardCertificateList() {
  SetDescription("Certificates from inserted smart cards.");
  SetDefaultOutputFormatter("simple");
  SetDefaultOutputParameter("header:SmartCardCertificate", "Slot %Id%");
  SetDefaultOutputParameter("fields:SmartCardCertificate", "Certificate");
}

std::shared_ptr<MetaObj::MetaStruct> SmartCardCertificateList::GetOutputStructure() {
  auto certificate = MetaObj::MetaStruct::New("SmartCardCertificate");
  certificate->SetField("Id", MetaObj::MetaInt::New());
  certificate->SetField("Certificate", MetaObj::MetaString::New());
  return certificate;
}

std::shared_ptr<CallSpec::InputSpec> SmartCardCertificateList::GetInputSpecInternal() {
  return NewSlotInputSpec("List certificates from only the token in the given slot.");
}

std::shared_ptr<CallSpec::OutputSpec> SmartCardCertificateList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure()));
  return spec;
}

void SmartCardCertificateList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                               const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::unique_ptr<Halvo::Hardware::SmartCardInfo> smartCards = GetSmartCardInfo();
    auto list = MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure());
    ForEachToken(*input, *smartCards,
                 [&](const Halvo::Hardware::SmartCardSlot &slot, const Halvo::Hardware::SmartCardToken &token) {
                   for (const std::string &text : token.certificates) {
                     auto record = GetOutputStructure();
                     record->SetField("Id", slot.slotId);
                     record->SetField("Certificate", text);
                     list->Add(record);
                   }
                 });
    output->SetRootObject(list);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat(kSmartCardErrorPrefix, error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
