#include "PowerPolicyGet.h"

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/PowerInfo.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::PowerInfo;

std::shared_ptr<PowerPolicyGet> PowerPolicyGet::New() { return std::make_shared<PowerPolicyGet>(); }

PowerPolicyGet::PowerPolicyGet() {
  SetDescription("Display the current power policy.");
  SetDefaultOutputFormatter("simple");
}

std::shared_ptr<MetaObj::MetaStruct> PowerPolicyGet::GetOutputStructure() {
  auto policy = MetaObj::MetaStruct::New("Policy");
  policy->SetField("Id", MetaObj::MetaInt::New());
  policy->SetField("Short Name", MetaObj::MetaString::New());
  policy->SetField("Name", MetaObj::MetaString::New());
  return policy;
}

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
    auto record = GetOutputStructure();
    record->SetField("Id", policy.id);
    record->SetField("Short Name", policy.shortName);
    record->SetField("Name", policy.name);
    output->SetRootObject(record);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to get current power policy: ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
