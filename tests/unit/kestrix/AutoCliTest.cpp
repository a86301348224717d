// The namespace tree: attaching nodes, paths and resolution.

#include <gtest/gtest.h>

#include <stdexcept>

#include "TestTree.h"

namespace KestrixTest {
namespace {

using Kestrix::AutoCli::Namespace;
using Kestrix::AutoCli::NodeType;

// SubNamespace hands back the child already held under a name rather than making a second one, so
// the node first made for "vm" comes back with its description. A node attached with
// RegisterNamespaceNode is found the same way.
TEST(NamespaceNode, SubNamespaceReusesAnExistingChild) {
  auto root = Namespace::New();
  const NodePtr vm = root->SubNamespace("vm");
  EXPECT_EQ(vm->GetType(), NodeType::Namespace);
  EXPECT_EQ(vm->GetParent(), root);
  EXPECT_EQ(vm->GetName(), "vm");
  vm->SetDescription("Machines.");
  EXPECT_EQ(root->SubNamespace("vm"), vm);
  EXPECT_EQ(root->SubNamespace("vm")->GetDescription(), "Machines.");
  EXPECT_EQ(root->GetNamespaceNodeNames(), std::vector<std::string>{"vm"});

  const auto attached = Namespace::New();
  root->RegisterNamespaceNode(attached, "host");
  EXPECT_EQ(root->SubNamespace("host"), attached);
  // Names are listed in the order the children were attached, not sorted: "vm" before "host".
  EXPECT_EQ(root->GetNamespaceNodeNames(), (std::vector<std::string>{"vm", "host"}));
}

TEST(NamespaceNode, RegisterRefusesATakenName) {
  Tree tree;
  const NodePtr vm = tree.root->GetNamespaceNode("vm");
  const auto intruder = TestCommand::New("Another list.");
  // Each refusal throws std::invalid_argument. The cases are a name already held under the parent
  // ("list" under vm, "vm" under the root) and a null node.
  EXPECT_THROW(vm->RegisterNamespaceNode(intruder, "list"), std::invalid_argument);
  EXPECT_THROW(tree.root->RegisterNamespaceNode(Namespace::New(), std::string("vm")), std::invalid_argument);
  EXPECT_THROW(tree.root->RegisterNamespaceNode(nullptr, "other"), std::invalid_argument);
  // The tree is as it was and the refused node stays detached.
  EXPECT_EQ(vm->GetNamespaceNode("list"), tree.list);
  EXPECT_EQ(vm->GetNamespaceNodeNames(), (std::vector<std::string>{"list", "snapshot", "create"}));
  EXPECT_EQ(tree.root->GetNamespaceNode("vm"), vm);
  EXPECT_EQ(intruder->GetParent(), nullptr);
  EXPECT_EQ(intruder->GetName(), "");
  EXPECT_FALSE(tree.root->HasNamespaceNode("other"));
}

// A command registered by its maker is built once, by the first look-up or
// listing that reaches it, and takes its place in the tree as if attached.
TEST(NamespaceNode, MadeChildrenAreBuiltWhenFirstReached) {
  Tree tree;
  int made = 0;
  auto stop = TestCommand::New("Stop a virtual machine.");
  const NodePtr vm = tree.root->GetNamespaceNode("vm");
  // The maker counts its calls in made, so the test can see whether a look-up ran it and how many
  // times.
  vm->RegisterNamespaceNodeMaker("stop", [&] {
    ++made;
    return stop;
  });
  // A second maker under a name already taken is refused, and so is a null maker.
  EXPECT_THROW(vm->RegisterNamespaceNodeMaker("stop", [&] { return stop; }), std::invalid_argument);
  EXPECT_THROW(vm->RegisterNamespaceNodeMaker("other", nullptr), std::invalid_argument);

  std::list<std::string> words = {"vm", "create"};
  // Resolving a sibling and listing names must not build "stop": it is known and listed by name
  // while made stays 0.
  EXPECT_EQ(tree.root->ResolveNode(words), tree.create);
  EXPECT_TRUE(vm->HasNamespaceNode("stop"));
  EXPECT_EQ(vm->GetNamespaceNodeNames(), (std::vector<std::string>{"list", "snapshot", "create", "stop"}));
  EXPECT_EQ(made, 0);

  // Only a look-up that reaches "stop" runs its maker. The node it gives then has vm as parent and
  // the path "vm stop", as an attached child would.
  words = {"vm", "stop"};
  EXPECT_EQ(tree.root->ResolveNode(words), stop);
  EXPECT_EQ(vm->GetNamespaceNodes().back().second, stop);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(stop->GetPathString(' '), "vm stop");
  EXPECT_EQ(stop->GetParent(), vm);
}

TEST(NamespaceNode, ListingBuildsEveryMadeChildAndAFailingMakerFailsEachTime) {
  auto root = Namespace::New();
  int attempts = 0;
  root->RegisterNamespaceNodeMaker("broken", [&]() -> NodePtr {
    ++attempts;
    throw std::runtime_error("no table");
  });
  // A throwing maker is run again on each access: the direct look-up and the full listing each
  // call it, so attempts reaches 2. A maker that gives a null node makes the look-up throw
  // std::logic_error.
  root->RegisterNamespaceNodeMaker("empty", [] { return NodePtr(); });
  EXPECT_THROW(root->GetNamespaceNode("broken"), std::runtime_error);
  EXPECT_THROW(root->GetNamespaceNodes(), std::runtime_error);
  EXPECT_EQ(attempts, 2);
  EXPECT_THROW(root->GetNamespaceNode("empty"), std::logic_error);
}

TEST(NamespaceNode, PathRunsFromTheRootDown) {
  Tree tree;
  // The root has an empty path, so its path string is empty for any separator. A node's path runs
  // from the name under the root down to its own name, joined by the character given.
  EXPECT_TRUE(tree.root->GetPath().empty());
  EXPECT_EQ(tree.root->GetPathString(' '), "");
  EXPECT_EQ(tree.version->GetPath(), std::list<std::string>{"version"});
  EXPECT_EQ(tree.take->GetPath(), (std::list<std::string>{"vm", "snapshot", "take"}));
  EXPECT_EQ(tree.take->GetPathString(' '), "vm snapshot take");
  EXPECT_EQ(tree.take->GetPathString('.'), "vm.snapshot.take");
  EXPECT_EQ(tree.take->GetParent()->GetParent()->GetParent(), tree.root);
}

TEST(NamespaceNode, ResolveNodeFollowsLeadingWords) {
  Tree tree;
  // ResolveNode follows words from the front while each names a child, removing the ones it used
  // and leaving the rest in the list. "extra" is left after take is reached. The unknown "nope"
  // stops the walk at vm, leaving "nope" and "take". An empty list resolves to the root itself.
  std::list<std::string> words = {"vm", "snapshot", "take", "extra"};
  EXPECT_EQ(tree.root->ResolveNode(words), tree.take);
  EXPECT_EQ(words, std::list<std::string>{"extra"});

  words = {"vm", "nope", "take"};
  EXPECT_EQ(tree.root->ResolveNode(words), tree.root->GetNamespaceNode("vm"));
  EXPECT_EQ(words, (std::list<std::string>{"nope", "take"}));

  words = {};
  EXPECT_EQ(tree.root->ResolveNode(words), tree.root);
}

TEST(CommandSpec, DefaultOutputParametersKeepFirstOrder) {
  auto command = TestCommand::New("C.");
  // Setting a key again replaces its value but keeps the place of its first setting, so
  // "fields:VM" stays first with "Name". The default formatter reads empty until one is set.
  command->SetDefaultOutputParameter("fields:VM", "Id");
  command->SetDefaultOutputParameter("show-header", "false");
  command->SetDefaultOutputParameter("fields:VM", "Name");
  const std::vector<std::pair<std::string, std::string>> expected = {{"fields:VM", "Name"}, {"show-header", "false"}};
  EXPECT_EQ(command->GetDefaultOutputParameters(), expected);
  EXPECT_EQ(command->GetDefaultOutputFormatter(), "");
  command->SetDefaultOutputFormatter("table");
  EXPECT_EQ(command->GetDefaultOutputFormatter(), "table");
}

}  // namespace
}  // namespace KestrixTest
