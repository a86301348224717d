/*
 * Implements a command that sets the power policy by name, short name or numeric id, and the
 * declaration demands exactly one of them. ExecuteInternal reads the host's policy list and wraps
 * each parameter as an optional, so absent ones match nothing. It picks the first policy in list
 * order that matches, and rejects no match or a match with id -1. Otherwise it calls
 * SetCurrentPowerPolicy. A rejection message lists the host's policies spelled the way the given
 * parameter names them.
 */
#include "PowerPolicySet.h"

#include <algorithm>
#include <optional>

#include "ostrelctl/Misc.h"
#include "ostrelctl/PowerInfo.h"
#include "tarselbase/Text.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::PowerInfo;

namespace {

// Of which a command line gives exactly one.
const std::vector<CallSpec::Parameter> &PolicyParameters() {
  // Static, so the constructor's parameter list and InvalidPolicyMessage's search share one list.
  static const std::vector<CallSpec::Parameter> parameters = {
      {.name = "name", .type = CallSpec::ParameterType::Text, .shortName = "n", .description = "Power policy name"},
      {.name = "short-name",
       .type = CallSpec::ParameterType::Text,
       .shortName = "s",
       .description = "Power policy short name"},
      {.name = "id",
       .type = CallSpec::ParameterType::Integer,
       .shortName = "i",
       .description = "Power policy numeric id"},
  };
  return parameters;
}

// An absent parameter holds no value, so it matches no policy.
std::optional<std::string> TextOf(const CallSpec::Input &input, const char *name) {
  // nullopt for an absent parameter, so the comparison with a policy's field is always false.
  return input.HasParameter(name) ? std::optional(input.GetParameter(name)) : std::nullopt;
}

std::optional<std::int64_t> IntegerOf(const CallSpec::Input &input, const char *name) {
  return input.HasParameter(name) ? std::optional(input.GetParameterInt(name)) : std::nullopt;
}

// What a policy is called by one of the parameters.
std::string PolicyAs(const PowerInfo::Policy &policy, std::string_view parameter) {
  // Ids are printed bare; "name" uses the quoted name, and any other parameter uses the quoted
  // short name.
  if (parameter == "id") return std::to_string(policy.id);
  return Tarsel::Text::Quoted(parameter == "name" ? policy.name : policy.shortName);
}

// "Invalid policy: --name 'balanced' names none of: 'High performance', ...":
// the value given and those of its kind that the host lists.
std::string InvalidPolicyMessage(const CallSpec::Input &input, const std::vector<PowerInfo::Policy> &policies) {
  // Finds the first listed parameter present on the command line, which relies on the
  // declaration's exactly-one rule having been enforced before execution.
  const std::string_view parameter =
      std::find_if(PolicyParameters().begin(), PolicyParameters().end(), [&](const CallSpec::Parameter &each) {
        return input.HasParameter(each.name);
      })->name;
  // Read as text even for --id, so the message shows the id as it was given.
  const std::string &value = input.GetParameter(std::string(parameter));
  std::string message =
      Halvo::Misc::StrCat("Invalid policy: --", parameter,
                          " " + (parameter == "id" ? value : Tarsel::Text::Quoted(value)) + " names none of: ");
  // The separator goes before every entry but the first: three policies by id give "1, 2, 3".
  for (std::size_t i = 0; i < policies.size(); ++i) message += (i ? ", " : "") + PolicyAs(policies[i], parameter);
  return message;
}

}  // namespace

PowerPolicySet::PowerPolicySet()
    : DeclaredCommand({.description = "Set the power policy.",
                       .helpNote = "The policy is also kept in /etc/rivivodoz/power-policy, which\n"
                                   "rivivodoz-restore.service puts back in force at boot.",
                       .parameters = PolicyParameters(),
                       .exactlyOneOf = {{"name", "short-name", "id"}},
                       .result = AutoCli::ResultShape::YesNo(),
                       .failurePrefix = "Unable to set power policy: "}) {}

void PowerPolicySet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                     const std::shared_ptr<CallSpec::Output> &output) {
  const std::vector<PowerInfo::Policy> policies = PowerInfo::GetPowerPolicyList();
  const std::optional<std::string> name = TextOf(*input, "name");
  const std::optional<std::string> shortName = TextOf(*input, "short-name");
  // Compared at 64 bits: 0x100000001 is not policy 1.
  const std::optional<std::int64_t> id = IntegerOf(*input, "id");
  // Comparing an optional with a value is false when the optional is empty, so only the given
  // parameter can match; the first match in list order wins.
  const auto chosen = std::find_if(policies.begin(), policies.end(), [&](const PowerInfo::Policy &policy) {
    return name == policy.name || shortName == policy.shortName || id == policy.id;
  });
  // A policy whose id is -1 is rejected even when it is named exactly, with the same message as no
  // match.
  if (chosen == policies.end() || chosen->id == -1) {
    output->AddErrorMessage(InvalidPolicyMessage(*input, policies), Tarsel::ErrorKind::Invalid);
    return;
  }
  PowerInfo::SetCurrentPowerPolicy(chosen->id);
  output->SetRootObject(MetaObj::MetaBool::New(true));
}

}  // namespace TarselCli::Hardware
