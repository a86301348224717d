#include "SmartCardInfoGet.h"

#include "SmartCardShared.h"
#include "kestrix/Columns.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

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

std::shared_ptr<SmartCardInfoGet> SmartCardInfoGet::New() {
  return std::shared_ptr<SmartCardInfoGet>(new SmartCardInfoGet());
}

SmartCardInfoGet::SmartCardInfoGet() { SetDescription("Information about the smart card subsystem."); }

std::shared_ptr<MetaObj::MetaStruct> SmartCardInfoGet::GetOutputStructure() { return Columns().Template(); }

std::shared_ptr<CallSpec::InputSpec> SmartCardInfoGet::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> SmartCardInfoGet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(GetOutputStructure());
  return spec;
}

void SmartCardInfoGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                       const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::unique_ptr<SmartCardInfo> smartCards = GetSmartCardInfo();
    output->SetRootObject(Columns().Record(*smartCards));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat(kSmartCardErrorPrefix, error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
