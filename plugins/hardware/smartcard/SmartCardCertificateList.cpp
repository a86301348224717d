#include "SmartCardCertificateList.h"

#include "SmartCardShared.h"
#include "kestrix/Columns.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

struct CertificateRow {
  std::int64_t slotId;
  const std::string &text;
};

using CertificateColumns = AutoCli::Columns<const CertificateRow>;

const CertificateColumns &Columns() {
  static const CertificateColumns columns(
      "SmartCardCertificate", AutoCli::Heading{"Slot %Id%"},
      {
          CertificateColumns::Int("Id", [](const CertificateRow &row) { return row.slotId; }).Hidden(),
          CertificateColumns::Text("Certificate", [](const CertificateRow &row) { return row.text; }),
      });
  return columns;
}

}  // namespace

std::shared_ptr<SmartCardCertificateList> SmartCardCertificateList::New() {
  return std::shared_ptr<SmartCardCertificateList>(new SmartCardCertificateList());
}

SmartCardCertificateList::SmartCardCertificateList() {
  SetDescription("Certificates from inserted smart cards.");
  Columns().SetDefaults(*this);
}

std::shared_ptr<MetaObj::MetaStruct> SmartCardCertificateList::GetOutputStructure() { return Columns().Template(); }

std::shared_ptr<CallSpec::InputSpec> SmartCardCertificateList::GetInputSpecInternal() {
  return NewSlotInputSpec("List certificates from only the token in the given slot.");
}

std::shared_ptr<CallSpec::OutputSpec> SmartCardCertificateList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(Columns().NewList());
  return spec;
}

void SmartCardCertificateList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                               const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::unique_ptr<Halvo::Hardware::SmartCardInfo> smartCards = GetSmartCardInfo();
    auto list = Columns().NewList();
    ForEachToken(*input, *smartCards,
                 [&](const Halvo::Hardware::SmartCardSlot &slot, const Halvo::Hardware::SmartCardToken &token) {
                   for (const std::string &text : token.certificates)
                     list->Add(Columns().Record(CertificateRow{slot.slotId, text}));
                 });
    output->SetRootObject(list);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat(kSmartCardErrorPrefix, error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
