#include "PowerPolicySet.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/PowerInfo.h"
#include "tarselbase/Text.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::PowerInfo;

namespace {

struct PolicyParameter {
  const char *name;
  const char *shortName;
  CallSpec::ParameterType type;
  const char *description;
};

const PolicyParameter kParameters[] = {
    {"name", "n", CallSpec::ParameterType::Text, "Power policy name"},
    {"short-name", "s", CallSpec::ParameterType::Text, "Power policy short name"},
    {"id", "i", CallSpec::ParameterType::Integer, "Power policy numeric id"},
};

// An absent parameter holds no value, so it matches no policy.
std::optional<std::string> TextOf(const CallSpec::Input &input, const char *name) {
  return input.HasParameter(name) ? std::optional(input.GetParameter(name)) : std::nullopt;
}

std::optional<std::int64_t> IntegerOf(const CallSpec::Input &input, const char *name) {
  return input.HasParameter(name) ? std::optional(input.GetParameterInt(name)) : std::nullopt;
}

// What a policy is called by one of the parameters.
std::string PolicyAs(const PowerInfo::Policy &policy, std::string_view parameter) {
  if (parameter == "id") return std::to_string(policy.id);
  return Tarsel::Text::Quoted(parameter == "name" ? policy.name : policy.shortName);
}

// "Invalid policy: --name 'balanced' names none of: 'High performance', ...":
// the value given and those of its kind that the host lists.
std::string InvalidPolicyMessage(const CallSpec::Input &input, const std::vector<PowerInfo::Policy> &policies) {
  const std::string_view parameter =
      std::find_if(std::begin(kParameters), std::end(kParameters), [&](const PolicyParameter &each) {
        return input.HasParameter(each.name);
      })->name;
  const std::string &value = input.GetParameter(std::string(parameter));
  std::string message =
      Halvo::Misc::StrCat("Invalid policy: --", parameter,
                          " " + (parameter == "id" ? value : Tarsel::Text::Quoted(value)) + " names none of: ");
  for (std::size_t i = 0; i < policies.size(); ++i) message += (i ? ", " : "") + PolicyAs(policies[i], parameter);
  return message;
}

}  // namespace

std::shared_ptr<PowerPolicySet> PowerPolicySet::New() { return std::make_shared<PowerPolicySet>(); }

PowerPolicySet::PowerPolicySet() { SetDescription("Set the power policy."); }

std::shared_ptr<CallSpec::InputSpec> PowerPolicySet::GetInputSpecInternal() {
  auto spec = CallSpec::InputSpec::New();
  for (const PolicyParameter &each : kParameters) {
    auto parameter = CallSpec::ParameterSpec::New(each.name, each.type);
    parameter->SetRequired(false);
    parameter->SetShortName(each.shortName);
    parameter->SetDescription(each.description);
    spec->AddParameter(parameter);
  }
  spec->RequireExactlyOneOf({"name", "short-name", "id"});
  return spec;
}

std::shared_ptr<CallSpec::OutputSpec> PowerPolicySet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaBool::New());
  return spec;
}

void PowerPolicySet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                     const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::vector<PowerInfo::Policy> policies = PowerInfo::GetPowerPolicyList();
    const std::optional<std::string> name = TextOf(*input, "name");
    const std::optional<std::string> shortName = TextOf(*input, "short-name");
    // Compared at 64 bits: 0x100000001 is not policy 1.
    const std::optional<std::int64_t> id = IntegerOf(*input, "id");
    const auto chosen = std::find_if(policies.begin(), policies.end(), [&](const PowerInfo::Policy &policy) {
      return name == policy.name || shortName == policy.shortName || id == policy.id;
    });
    if (chosen == policies.end() || chosen->id == -1) {
      output->AddErrorMessage(InvalidPolicyMessage(*input, policies), Tarsel::ErrorKind::Invalid);
      return;
    }
    PowerInfo::SetCurrentPowerPolicy(chosen->id);
    output->SetRootObject(MetaObj::MetaBool::New(true));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to set power policy: ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
