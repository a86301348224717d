#include "PowerPolicyChoicesList.h"

#include "PolicyColumns.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/PowerInfo.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::PowerInfo;

namespace {

const PolicyColumns &Columns() {
  static const PolicyColumns columns = NewPolicyColumns("Short name");
  return columns;
}

}  // namespace

std::shared_ptr<PowerPolicyChoicesList> PowerPolicyChoicesList::New() {
  return std::make_shared<PowerPolicyChoicesList>();
}

PowerPolicyChoicesList::PowerPolicyChoicesList() {
  SetDescription("List the power policies.");
  SetDefaultOutputFormatter("table");
  Columns().SetDefaults(*this);
}

std::shared_ptr<MetaObj::MetaStruct> PowerPolicyChoicesList::GetOutputStructure() { return Columns().Template(); }

std::shared_ptr<CallSpec::InputSpec> PowerPolicyChoicesList::GetInputSpecInternal() {
  return CallSpec::InputSpec::New();
}

std::shared_ptr<CallSpec::OutputSpec> PowerPolicyChoicesList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(Columns().NewList());
  return spec;
}

void PowerPolicyChoicesList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                             const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::vector<PowerInfo::Policy> policies = PowerInfo::GetPowerPolicyList();
    output->SetRootObject(Columns().List(policies));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to list power policies: ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
