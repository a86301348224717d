/*
 * Changes the firmware's boot order, its next-boot option, or both, from the command line.
 * ExecuteInternal first checks which of --order, --partial, --next and --clear-next go together.
 * It then turns the input into one BootManagerChange and hands that to ChangeBootManager,
 * reporting true when the call returns. Because the check runs before any ids are parsed, a bad
 * combination is refused even when its ids would not parse.
 */
#include "BootDeviceSet.h"

#include "kestrix/CommandLine.h"
#include "ostrelctl/bootdevice/BootManager.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

// Which parameters go together: an order with a next boot or with clearing
// it, but never both sides of the next boot at once.
void CheckCombination(const CallSpec::Input &input) {
  const bool order = input.HasParameter("order"), next = input.HasParameter("next");
  const bool clearNext = input.IsFlagSet("clear-next");
  // With none of the three there is nothing to change; --partial given alone also stops here,
  // before its own rule is reached.
  if (!order && !next && !clearNext) throw AutoCli::UsageError("You must specify --order, --next or --clear-next");
  if (next && clearNext) throw AutoCli::UsageError("--next and --clear-next cannot be given together");
  // --partial only loosens what --order must name, so without --order it would have no effect.
  if (input.IsFlagSet("partial") && !order) throw AutoCli::UsageError("--partial applies to --order only");
}

OstrelCtl::Hardware::BootManagerChange ChangeOf(const CallSpec::Input &input) {
  OstrelCtl::Hardware::BootManagerChange change;
  // The ids are parsed from the comma-separated text. partialOrder is copied whether or not an
  // order was given; CheckCombination has already refused it without one.
  if (input.HasParameter("order")) change.order = OstrelCtl::Hardware::ParseBootOptionIds(input.GetParameter("order"));
  change.partialOrder = input.IsFlagSet("partial");
  if (input.HasParameter("next")) {
    const std::vector<std::uint16_t> next = OstrelCtl::Hardware::ParseBootOptionIds(input.GetParameter("next"));
    // --next uses the same list parser as --order, so text such as 0001,0002 parses but is refused
    // here, because only one option can be next.
    if (next.size() != 1) throw AutoCli::UsageError("--next names one boot option");
    change.next = next.front();
  }
  change.clearNext = input.IsFlagSet("clear-next");
  return change;
}

}  // namespace

BootDeviceSet::BootDeviceSet()
    : DeclaredCommand(
          {.description = "Set the firmware's boot order, or the boot option it starts from at the next boot only.",
           .parameters = {{.name = "order",
                           .type = CallSpec::ParameterType::Text,
                           .description = "The boot options in the order the firmware is to try them, as ids of 4 "
                                          "hexadecimal digits separated by commas (e.g., 0003,0001,0000; bootdevice "
                                          "list shows the ids in decimal). Every option must be named, once."},
                          {.name = "partial",
                           .type = CallSpec::ParameterType::Flag,
                           .description = "Accept an --order that leaves options out; firmware may delete the "
                                          "options missing from the order."},
                          {.name = "next",
                           .type = CallSpec::ParameterType::Text,
                           .description = "The boot option (4 hexadecimal digits) to start from at the next boot "
                                          "only, before the order applies again."},
                          {.name = "clear-next",
                           .type = CallSpec::ParameterType::Flag,
                           .description = "Remove the next boot's option, so that the order applies."}},
           .result = AutoCli::ResultShape::YesNo(),
           .failurePrefix = "Unable to set the boot order: "}) {}

void BootDeviceSet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                    const std::shared_ptr<CallSpec::Output> &output) {
  CheckCombination(*input);
  OstrelCtl::Hardware::ChangeBootManager(ChangeOf(*input));
  output->SetRootObject(MetaObj::MetaBool::New(true));
}

}  // namespace TarselCli::Hardware
