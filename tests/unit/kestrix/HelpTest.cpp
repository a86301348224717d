// Help texts of the root, a namespace and a command.

#include <gtest/gtest.h>

#include <sstream>

#include "TestTree.h"
#include "kestrix/CommandLine.h"

namespace KestrixTest {
namespace {

// Renders one node's help into a string with the program name fixed as "prog", so each expected
// text starts with "Usage: prog" and whole texts are compared at once.
std::string HelpOf(const NodePtr &node) {
  std::ostringstream out;
  Kestrix::AutoCli::WriteHelp(*node, "prog", out);
  return out.str();
}

// Each list pads its names to the longest plus two spaces: "version" has 7 letters, so
// descriptions follow 2 + 7 + 2 = 11 characters, and "--format-param=<key>=<value>" (28) puts
// option descriptions after 32. These option lines run past 80 columns unwrapped.
TEST(Help, RootListsChildrenAndGlobalOptions) {
  Tree tree;
  EXPECT_EQ(HelpOf(tree.root),
            "Usage: prog [global options] {namespace}... {command} [options]\n"
            "\n"
            "Namespaces and commands:\n"
            "  vm       Manage virtual machines.\n"
            "  version  Show the version.\n"
            "  host     Inspect the host.\n"
            "\n"
            "Global options:\n"
            "  --formatter=<name>            Render the result with this formatter: csv, json, keyvalue, openmetrics, "
            "simple, table, xml.\n"
            "  --format-param=<key>=<value>  Override one rendering hint (fields:, header:, labels:, printf:, units:, "
            "show-header, wrap-last).\n"
            "  -o, --output=<field>,...      Show only these fields of the command's records, in this order, in every "
            "format (-o help lists them).\n"
            "  --batch=<file>                Run the command lines of this file (- for standard input), one a line, "
            "in one process; see BATCHES in rivivodoz(1).\n"
            "  --stop-on-error               End a batch at its first line that fails.\n"
            "  -h, --help                    Show help for the namespace or command given before it.\n");
}

// A namespace's help puts its description between usage and list, and lists children in the order
// the tree added them (list, snapshot, create), not alphabetically.
TEST(Help, NamespaceListsChildrenInRegistrationOrder) {
  Tree tree;
  EXPECT_EQ(HelpOf(tree.root->GetNamespaceNode("vm")),
            "Usage: prog vm {namespace}... {command} [options]\n"
            "\n"
            "Manage virtual machines.\n"
            "\n"
            "Namespaces and commands:\n"
            "  list      List virtual machines.\n"
            "  snapshot  Manage snapshots.\n"
            "  create    Create a virtual machine.\n");
  // The heading depends on the entries: host's list, whose only entry is show, reads "Commands:"
  // rather than "Namespaces and commands:".
  EXPECT_EQ(HelpOf(tree.root->GetNamespaceNode("host")),
            "Usage: prog host {namespace}... {command} [options]\n"
            "\n"
            "Inspect the host.\n"
            "\n"
            "Commands:\n"
            "  show  Show the host.\n");

  // A namespace without description or children: just the usage line.
  const NodePtr empty = tree.root->SubNamespace("empty");
  // With neither description nor children, no blank line or heading follows, yet the usage still
  // offers {namespace}... {command}.
  EXPECT_EQ(HelpOf(empty), "Usage: prog empty {namespace}... {command} [options]\n");
}

// A command's usage ends at [options]. Long names line up after a four-character "-n, " slot, left
// blank where no short flag exists; the column is "--autostart=<boolean>" (21) plus 4 plus 2, so
// 27. --force takes no value and shows no placeholder.
TEST(Help, CommandListsItsParameters) {
  Tree tree;
  EXPECT_EQ(HelpOf(tree.create),
            "Usage: prog vm create [options]\n"
            "\n"
            "Create a virtual machine.\n"
            "\n"
            "Options:\n"
            "  -n, --name=<string>        Name of the machine. (required)\n"
            "  -m, --memory=<long>        Memory in MiB.\n"
            "      --autostart=<boolean>  Start with the host.\n"
            "  -f, --force                Replace a machine of that name.\n"
            "      --mac=<string>         MAC address, matching [0-9a-f]{2}(:[0-9a-f]{2}){5}.\n"
            "\n"
            "Result: a VM record; -o FIELD,... shows only those fields (-o help lists them).\n");
}

TEST(Help, ReplacesEveryRegexMarker) {
  Tree tree;
  // Both %REGEX% markers become "[0-9]+", not just the first; Integer shows as <long>, and with no
  // short flag the line begins with six spaces.
  tree.show->Add(Parameter("id", ParameterType::Integer, "", "%REGEX% (or %REGEX%)", true, "[0-9]+"));
  EXPECT_EQ(HelpOf(tree.show),
            "Usage: prog host show [options]\n"
            "\n"
            "Show the host.\n"
            "\n"
            "Options:\n"
            "      --id=<long>  [0-9]+ (or [0-9]+) (required)\n"
            "\n"
            "Result: a VM record; -o FIELD,... shows only those fields (-o help lists them).\n");
}

TEST(Help, ShowsACommandsNoteAfterItsDescription) {
  Tree tree;
  // The note is its own paragraph between description and Result line; version has no parameters,
  // so no Options section appears.
  tree.version->SetHelpNote("Reads the running machine.");
  EXPECT_EQ(HelpOf(tree.version),
            "Usage: prog version [options]\n"
            "\n"
            "Show the version.\n"
            "\n"
            "Reads the running machine.\n"
            "\n"
            "Result: a VM record; -o FIELD,... shows only those fields (-o help lists them).\n");
}

// The fields of records that column tables made follow the rest of the
// command's help, each record's under its own heading, described, with their
// units, in lines of at most 80 columns.
TEST(Help, CommandListsTheFieldsOfItsRecordsAfterTheRest) {
  const auto root = DiskTree();
  // "Partitions" (10) plus two puts field descriptions after 14 characters; the too-long firmware
  // field name stands alone and its description wraps onto lines indented to that column. Units
  // are appended as "In Bytes.", and the nested list gets a heading naming its field.
  const std::string help = HelpOf(root->GetNamespaceNode("disk")->GetNamespaceNode("list"));
  EXPECT_EQ(help,
            "Usage: prog disk list [options]\n"
            "\n"
            "List disks.\n"
            "\n"
            "Result: Disk records; -o FIELD,... shows only those fields (-o help lists them).\n"
            "\n"
            "Disk fields:\n"
            "  Path        Device node of the disk.\n"
            "  Size        Capacity. In Bytes.\n"
            "  Physical Location Reported By Firmware\n"
            "              Where the firmware says the disk sits: the numbers of the bus,\n"
            "              port and slot that lead to it, as the firmware's own tables give\n"
            "              them.\n"
            "  Partitions  The partitions of the disk.\n"
            "\n"
            "Partition fields (items of Partitions):\n"
            "  Label  Name given to the partition.\n");
  std::istringstream lines(help);
  // size() counts bytes, which equals columns for this ASCII text.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST(Help, RunCommandLineWritesHelpToOutput) {
  Tree tree;
  // The help flag may come first or last, and a non-numeric --memory value before --help does not
  // stop the help.
  const std::vector<std::pair<std::vector<std::string>, NodePtr>> cases = {
      {{"--help"}, tree.root},
      {{"-h"}, tree.root},
      {{"vm", "-h"}, tree.root->GetNamespaceNode("vm")},
      {{"--help", "vm", "create"}, tree.create},
      {{"vm", "create", "--memory", "x", "--help"}, tree.create},
  };
  for (const auto &[args, node] : cases) {
    SCOPED_TRACE(args.front());
    const RunResult result = RunLine(tree.root, args);
    EXPECT_EQ(result.status, Kestrix::AutoCli::kExitSuccess);
    EXPECT_EQ(result.out, HelpOf(node));
    EXPECT_EQ(result.err, "");
  }
  // Help is answered without running a command, so no execution is counted across all five runs.
  EXPECT_EQ(tree.Executions(), 0);
}

}  // namespace
}  // namespace KestrixTest
