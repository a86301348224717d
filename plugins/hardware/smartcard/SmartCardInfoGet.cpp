#include "SmartCardInfoGet.h"

#include "SmartCardShared.h"
#include "kestrix/Columns.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::SmartCardInfo;

namespace {

using InfoColumns = AutoCli::Columns<SmartCardInfo>;

const InfoColumns &Columns() {
  static const InfoColumns columns(
      "SmartCardInfo",
      {
          InfoColumns::Text("Cryptoki Library Vendor", [](SmartCardInfo &cards) { return cards.GetLibraryVendor(); }),
          InfoColumns::Text("Cryptoki Library Description",
                            [](SmartCardInfo &cards) { return cards.GetLibraryDescription(); }),
          InfoColumns::Text("Cryptoki Library Version", [](SmartCardInfo &cards) { return cards.GetLibraryVersion(); }),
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
  output->SetRootObject(Columns().Record(*smartCards));
}

}  // namespace TarselCli::Hardware
