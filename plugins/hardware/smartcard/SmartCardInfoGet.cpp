/*
 * Implements a command that shows one record about the host's PKCS#11 modules: vendor, description
 * and version. The column lambdas call getters on a non-const SmartCardInfo while the record is
 * built. The object therefore stays alive through Record.
 */
#include "SmartCardInfoGet.h"

#include "SmartCardShared.h"
#include "kestrix/Columns.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::SmartCardInfo;

namespace {

using InfoColumns = AutoCli::Columns<SmartCardInfo>;

const InfoColumns &Columns() {
  // No heading is given, unlike the other smart-card column sets.
  static const InfoColumns columns(
      "SmartCardInfo",
      {
          InfoColumns::Text("Cryptoki Library Vendor", [](SmartCardInfo &cards) { return cards.GetLibraryVendor(); })
              .Means("Maker of each PKCS#11 (Cryptoki) module in use, \"; \" between them."),
          InfoColumns::Text("Cryptoki Library Description",
                            [](SmartCardInfo &cards) { return cards.GetLibraryDescription(); })
              .Means("Description of each PKCS#11 module in use, \"; \" between them."),
          InfoColumns::Text("Cryptoki Library Version", [](SmartCardInfo &cards) { return cards.GetLibraryVersion(); })
              .Means("Version (major.minor) of each PKCS#11 module in use, \"; \" between them."),
      });
  return columns;
}

}  // namespace

SmartCardInfoGet::SmartCardInfoGet()
    : DeclaredCommand({.description = "Information about the smart card subsystem.",
                       .result = AutoCli::ResultShape::RecordOf(Columns()),
                       .failurePrefix = kSmartCardErrorPrefix}) {}

void SmartCardInfoGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                       const std::shared_ptr<CallSpec::Output> &output) {
  const std::unique_ptr<SmartCardInfo> smartCards = GetSmartCardInfo();
  // smartCards, a local, outlives the Record call, during which the getters run.
  output->SetRootObject(Columns().Record(*smartCards));
}

}  // namespace TarselCli::Hardware
