/*
 * Implements a command that lists the PEM certificates on inserted smart cards, one record per
 * certificate, optionally limited to one slot by --slot. ForEachToken visits each readable token,
 * and the visitor adds one record per certificate, tagged with the slot's id. The hidden Id column
 * feeds the "Slot %Id%" heading.
 */
#include "SmartCardCertificateList.h"

#include "SmartCardShared.h"
#include "kestrix/Columns.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

// text refers into the visited token's certificates, so a row is only valid inside the visitor,
// where the record is built.
struct CertificateRow {
  std::int64_t slotId;
  const std::string &text;
};

using CertificateColumns = AutoCli::Columns<const CertificateRow>;

const CertificateColumns &Columns() {
  static const CertificateColumns columns(
      "SmartCardCertificate", AutoCli::Heading{"Slot %Id%"},
      {
          CertificateColumns::Int("Id", [](const CertificateRow &row) { return row.slotId; })
              .Hidden()
              .Means("Number of the slot whose card holds the certificate, as smartcard slot list shows it."),
          CertificateColumns::Text("Certificate", [](const CertificateRow &row) { return row.text; })
              .Means("The X.509 certificate, as PEM text."),
      });
  return columns;
}

}  // namespace

SmartCardCertificateList::SmartCardCertificateList()
    : DeclaredCommand({.description = "Certificates from inserted smart cards.",
                       .parameters = {SlotParameter("List certificates from only the token in the given slot.")},
                       .result = AutoCli::ResultShape::ListOf(Columns()),
                       .failurePrefix = kSmartCardErrorPrefix}) {}

void SmartCardCertificateList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                               const std::shared_ptr<CallSpec::Output> &output) {
  const std::unique_ptr<Halvo::Hardware::SmartCardInfo> smartCards = GetSmartCardInfo();
  // Starts empty, so the result is an empty list when no slot yields a readable token or no token
  // has certificates.
  auto list = Columns().NewList();
  ForEachToken(*input, *smartCards,
               [&](const Halvo::Hardware::SmartCardSlot &slot, const Halvo::Hardware::SmartCardToken &token) {
                 // Certificates are added in the token's order, and several from one card share
                 // one slot id.
                 for (const std::string &text : token.certificates)
                   list->Add(Columns().Record(CertificateRow{slot.slotId, text}));
               });
  output->SetRootObject(list);
}

}  // namespace TarselCli::Hardware
