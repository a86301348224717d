#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kestrix/CommandLine.h"
#include "kestrix/Formatter.h"
#include "support/Plugin.h"

namespace {

using Kestrix::AutoCli::Namespace;
using Kestrix::AutoCli::NodeType;
using TestSupport::FindNode;
using TestSupport::NodePtr;

std::vector<std::string> ChildNames(const NodePtr &node) { return node->GetNamespaceNodeNames(); }

// Each node under node, before its children in registration order, as a line
// "PATH: "DESCRIPTION"" (quoted: some descriptions end in a space).
void Dump(const NodePtr &node, std::string &out) {
  for (const auto &[name, child] : node->GetNamespaceNodes()) {
    out += child->GetPathString(' ') + ": \"" + child->GetDescription() + "\"\n";
    Dump(child, out);
  }
}

// The whole tree against its golden dump; UPDATE_GOLDEN=1 rewrites it.
TEST(Registration, BuildsTheTreeOfItsGoldenDump) {
  std::string dump;
  Dump(TestSupport::RegisteredTree(), dump);
  if (const char *update = std::getenv("UPDATE_GOLDEN"); update && std::string(update) == "1")
    std::ofstream(RIVIVODOZ_REGISTERED_TREE) << dump;
  std::ifstream file(RIVIVODOZ_REGISTERED_TREE);
  EXPECT_EQ(dump, std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
}

TEST(Registration, ReusesExistingNodesAndReplacesTheirDescriptions) {
  const NodePtr root = Namespace::New();
  const NodePtr hardware = root->SubNamespace("hardware");
  hardware->SetDescription("old");
  const NodePtr tpm = hardware->SubNamespace("tpm");
  const NodePtr smi = hardware->SubNamespace("smi");
  const NodePtr keep = Namespace::New();
  tpm->RegisterNamespaceNode(keep, "other");

  TestSupport::CallEntryPoint("AutoCli_RegisterNamespaces", root);
  EXPECT_EQ(FindNode(root, "hardware"), hardware);
  EXPECT_EQ(FindNode(root, "hardware tpm"), tpm);
  EXPECT_EQ(FindNode(root, "hardware smi"), smi);
  EXPECT_EQ(hardware->GetDescription(), "Ostrel hardware properties and commands for configuring hardware.");
  EXPECT_EQ(tpm->GetDescription(), "TPM related functionality.");
  EXPECT_EQ(smi->GetDescription(), "SMI related information.");
  EXPECT_EQ(ChildNames(tpm), (std::vector<std::string>{"other", "tag"}));
  EXPECT_EQ(ChildNames(smi), (std::vector<std::string>{"get", "history"}));
}

TEST(Registration, UsbEntryPointAloneAttachesItsTreeToAnyNode) {
  const NodePtr parent = Namespace::New();
  TestSupport::CallEntryPoint("Usb_RegisterNamespaces", parent);
  EXPECT_EQ(ChildNames(parent), std::vector<std::string>{"usb"});
  const NodePtr device = FindNode(parent, "usb passthrough device");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetType(), NodeType::Namespace);
  EXPECT_EQ(ChildNames(device), (std::vector<std::string>{"list", "disable", "enable"}));
}

// Calls check with every command under node, found by walking the tree.
void ForEachCommand(const NodePtr &node, const std::function<void(Kestrix::AutoCli::CommandSpec &)> &check) {
  for (const auto &[name, child] : node->GetNamespaceNodes()) {
    if (child->GetType() == NodeType::Namespace)
      ForEachCommand(child, check);
    else
      check(static_cast<Kestrix::AutoCli::CommandSpec &>(*child));
  }
}

TEST(Registration, CommandsBuildFreshSpecificationsOnEveryCall) {
  ForEachCommand(TestSupport::RegisteredTree(), [](Kestrix::AutoCli::CommandSpec &command) {
    const std::string path = command.GetPathString(' ');
    EXPECT_NE(command.GetInputSpec(), command.GetInputSpec()) << path;
    EXPECT_NE(command.GetOutputSpec(), command.GetOutputSpec()) << path;
    EXPECT_EQ(command.GetInputSpec()->GetParameters().size(), command.GetInputSpec()->GetParameters().size()) << path;
  });
}

// The framework refuses hints that name no record or field of the result; a
// command's own defaults must pass the same check.
TEST(Registration, EveryCommandsDefaultHintsFitItsResult) {
  ForEachCommand(TestSupport::RegisteredTree(), [](Kestrix::AutoCli::CommandSpec &command) {
    Kestrix::Format::OutputParameters hints;
    for (const auto &[key, value] : command.GetDefaultOutputParameters()) hints.Set(key, value);
    EXPECT_NO_THROW(hints.Validate(command.GetOutputSpec()->GetRootObject().get())) << command.GetPathString(' ');
  });
}

// Calls check with the record and with every record its fields hold, however deep.
void ForEachRecord(const Kestrix::MetaObj::MetaStruct &record,
                   const std::function<void(const Kestrix::MetaObj::MetaStruct &)> &check) {
  check(record);
  for (const auto &[name, value] : record.GetFields()) {
    if (value->GetType() == Kestrix::MetaObj::MetaType::Struct)
      ForEachRecord(static_cast<const Kestrix::MetaObj::MetaStruct &>(*value), check);
    if (value->GetType() == Kestrix::MetaObj::MetaType::List)
      if (const auto &items = static_cast<const Kestrix::MetaObj::MetaList &>(*value).GetTemplate())
        ForEachRecord(*items, check);
  }
}

// Help, -o help, the manual and the schemas say what each field of a
// command's records means, as its column table does: a command that forgets
// a field, or builds its records without a table, fails here.
TEST(Registration, EveryFieldOfEveryCommandsRecordsSaysWhatItMeans) {
  int fields = 0;
  ForEachCommand(TestSupport::RegisteredTree(), [&fields](Kestrix::AutoCli::CommandSpec &command) {
    const auto shape = command.GetOutputSpec()->GetRootObject();
    const Kestrix::MetaObj::MetaStruct *result = Kestrix::AutoCli::ResultRecord(shape.get());
    if (!result) return;
    ForEachRecord(*result, [&](const Kestrix::MetaObj::MetaStruct &record) {
      for (const auto &[name, value] : record.GetFields()) {
        EXPECT_NE(record.GetFieldDescription(name), "")
            << command.GetPathString(' ') << ": " << record.GetName() << "." << name;
        ++fields;
      }
    });
  });
  EXPECT_GT(fields, 100);
}

}  // namespace
