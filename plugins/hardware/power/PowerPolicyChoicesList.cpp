#include "PowerPolicyChoicesList.h"

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/PowerInfo.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::PowerInfo;

std::shared_ptr<PowerPolicyChoicesList> PowerPolicyChoicesList::New() {
  return std::make_shared<PowerPolicyChoicesList>();
}

PowerPolicyChoicesList::PowerPolicyChoicesList() {
  SetDescription("List the power policies.");
  SetDefaultOutputFormatter("table");
  SetDefaultOutputParameter("fields:Policy", "Id,Short name,Name");
}

std::shared_ptr<MetaObj::MetaStruct> PowerPolicyChoicesList::GetOutputStructure() {
  auto policy = MetaObj::MetaStruct::New("Policy");
  policy->SetField("Id", MetaObj::MetaInt::New());
  policy->SetField("Short name", MetaObj::MetaString::New());
  policy->SetField("Name", MetaObj::MetaString::New());
  return policy;
}

std::shared_ptr<CallSpec::InputSpec> PowerPolicyChoicesList::GetInputSpecInternal() {
  return CallSpec::InputSpec::New();
}

std::shared_ptr<CallSpec::OutputSpec> PowerPolicyChoicesList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure()));
  return spec;
}

void PowerPolicyChoicesList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                             const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::vector<PowerInfo::Policy> policies = PowerInfo::GetPowerPolicyList();
    auto list = MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure());
    list->Reserve(policies.size());
    for (const PowerInfo::Policy &policy : policies) {
      auto record = GetOutputStructure();
      record->SetField("Id", policy.id);
      record->SetField("Short name", policy.shortName);
      record->SetField("Name", policy.name);
      list->Add(record);
    }
    output->SetRootObject(list);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to list power policies: ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
