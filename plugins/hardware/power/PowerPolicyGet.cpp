#include "PowerPolicyGet.h"

#include "PolicyColumns.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/PowerInfo.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::PowerInfo;

namespace {

const PolicyColumns &Columns() {
  static const PolicyColumns columns = NewPolicyColumns("Short Name");
  return columns;
}

}  // namespace

std::shared_ptr<PowerPolicyGet> PowerPolicyGet::New() { return std::make_shared<PowerPolicyGet>(); }

PowerPolicyGet::PowerPolicyGet() { SetDescription("Display the current power policy."); }

std::shared_ptr<MetaObj::MetaStruct> PowerPolicyGet::GetOutputStructure() { return Columns().Template(); }

std::shared_ptr<CallSpec::InputSpec> PowerPolicyGet::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> PowerPolicyGet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(GetOutputStructure());
  return spec;
}

void PowerPolicyGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                     const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const PowerInfo::Policy policy = PowerInfo::GetCurrentPowerPolicy();
    output->SetRootObject(Columns().Record(policy));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to get current power policy: ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
