/*
 * Builds and walks a tree of named command namespaces. Each node keeps its children in
 * registration order, either registered ready-made or built by a maker on the first look-up, plus
 * a weak link to its parent from which its path is built. ResolveNode consumes leading
 * command-line words as long as they name children. Nodes must be owned by a shared_ptr, because
 * adopting a child hands it shared_from_this as its parent. Command::Execute turns whatever a
 * command throws into messages on its output.
 */
#include "kestrix/AutoCli.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "kestrix/CommandLine.h"
#include "tarselbase/Failure.h"

namespace Kestrix::AutoCli {

// Throws std::bad_weak_ptr when no shared_ptr owns this node.
std::shared_ptr<NamespaceNode> NamespaceNode::GetThis() { return shared_from_this(); }

bool NamespaceNode::HasNamespaceNode(const std::string &name) const {
  return std::any_of(children_.begin(), children_.end(), [&](const Child &child) { return child.first == name; });
}

std::shared_ptr<NamespaceNode> NamespaceNode::GetNamespaceNode(const std::string &name) const {
  auto found =
      std::find_if(children_.begin(), children_.end(), [&](const Child &child) { return child.first == name; });
  // The found index also indexes makers_, since the two vectors always grow together.
  return found == children_.end() ? nullptr : Built(static_cast<std::size_t>(found - children_.begin()));
}

const std::vector<NamespaceNode::Child> &NamespaceNode::GetNamespaceNodes() const {
  // Runs every remaining maker so callers never see a null child; a maker that throws ends the
  // listing.
  for (std::size_t index = 0; index < children_.size(); ++index) Built(index);
  return children_;
}

void NamespaceNode::RegisterNamespaceNode(std::shared_ptr<NamespaceNode> node, std::string name) {
  if (!node) throw std::invalid_argument("cannot register nothing as '" + name + "'");
  // Checked before Adopt, so a refused node keeps its old name and parent.
  RefuseTakenName(name);
  Adopt(node, name);
  children_.emplace_back(std::move(name), std::move(node));
  // An empty maker keeps makers_ aligned with children_ by index.
  makers_.emplace_back();
}

void NamespaceNode::RegisterNamespaceNodeMaker(std::string name, NodeMaker make) {
  if (!make) throw std::invalid_argument("cannot register nothing as '" + name + "'");
  RefuseTakenName(name);
  children_.emplace_back(std::move(name), nullptr);
  makers_.push_back(std::move(make));
}

void NamespaceNode::RefuseTakenName(const std::string &name) const {
  if (HasNamespaceNode(name))
    throw std::invalid_argument("'" + name + "' is already registered under '" + GetPathString(' ') + "'");
}

void NamespaceNode::Adopt(const std::shared_ptr<NamespaceNode> &node, const std::string &name) {
  node->name_ = name;
  node->SetParent(GetThis());
}

const std::shared_ptr<NamespaceNode> &NamespaceNode::Built(std::size_t index) const {
  auto &[name, node] = children_[index];
  if (node) return node;
  // A maker that throws stays, so that the next look-up fails the same way.
  std::shared_ptr<NamespaceNode> made = makers_[index]();
  if (!made) throw std::logic_error("the maker of '" + name + "' made nothing");
  const_cast<NamespaceNode *>(this)->Adopt(made, name);
  node = std::move(made);
  makers_[index] = nullptr;
  return node;
}

void NamespaceNode::RegisterNamespaceNode(std::shared_ptr<NamespaceNode> node, const char *name) {
  RegisterNamespaceNode(std::move(node), std::string(name));
}

// Stops at the first word that names no child and leaves it and the later words in words: "a b x"
// under children a, then b, gives node b and leaves "x".
std::shared_ptr<NamespaceNode> NamespaceNode::ResolveNode(std::list<std::string> &words) {
  std::shared_ptr<NamespaceNode> node = GetThis();
  while (!words.empty()) {
    std::shared_ptr<NamespaceNode> child = node->GetNamespaceNode(words.front());
    if (!child) break;
    node = std::move(child);
    words.pop_front();
  }
  return node;
}

void NamespaceNode::SetParent(std::shared_ptr<NamespaceNode> parent) { parent_ = parent; }

std::shared_ptr<NamespaceNode> NamespaceNode::GetParent() const { return parent_.lock(); }

std::list<std::string> NamespaceNode::GetPath() const {
  std::list<std::string> path;
  // A node with an empty name adds nothing, and a parent already destroyed ends the walk.
  for (const NamespaceNode *node = this; node; node = node->parent_.lock().get())
    if (!node->name_.empty()) path.push_front(node->name_);
  return path;
}

std::string NamespaceNode::GetPathString(char separator) const {
  std::string text;
  for (const std::string &name : GetPath()) {
    // Separators go only between names, so an unnamed root gives an empty string.
    if (!text.empty()) text += separator;
    text += name;
  }
  return text;
}

std::vector<std::string> NamespaceNode::GetNamespaceNodeNames() const {
  std::vector<std::string> names;
  names.reserve(children_.size());
  for (const Child &child : children_) names.push_back(child.first);
  return names;
}

// Get-or-create: an existing child, even one built by a maker, is returned as it is.
std::shared_ptr<NamespaceNode> NamespaceNode::SubNamespace(const std::string &name) {
  if (std::shared_ptr<NamespaceNode> existing = GetNamespaceNode(name)) return existing;
  std::shared_ptr<NamespaceNode> created = Namespace::New();
  RegisterNamespaceNode(created, name);
  return created;
}

std::shared_ptr<Namespace> Namespace::New() { return std::make_shared<Namespace>(); }

void CommandSpec::SetDefaultOutputParameter(const std::string &key, const std::string &value) {
  auto found = std::find_if(defaultParameters_.begin(), defaultParameters_.end(),
                            [&](const OutputParameter &entry) { return entry.first == key; });
  // A key already present has its value replaced in place; a new key is appended, so insertion
  // order is kept.
  if (found != defaultParameters_.end())
    found->second = value;
  else
    defaultParameters_.emplace_back(key, value);
}

void Command::Execute(const std::shared_ptr<CallSpec::Input> &input, const std::shared_ptr<CallSpec::Output> &output) {
  try {
    ExecuteInternal(input, output);
  } catch (const Tarsel::Failure &failure) {
    // Each handler clears the root object first so that no partial result appears next to the
    // error; the specific handlers come first, since a catch for a base class listed before them
    // would take their exceptions.
    output->SetRootObject(nullptr);
    output->AddErrorMessage(failurePrefix_ + failure.what(), failure.GetKind());
  } catch (const UsageError &refusal) {
    output->SetRootObject(nullptr);
    output->RefuseCommandLine(refusal.what());
  } catch (const std::exception &error) {
    output->SetRootObject(nullptr);
    output->AddErrorMessage(std::string("Internal error: ") + error.what());
  } catch (...) {
    output->SetRootObject(nullptr);
    output->AddErrorMessage("Internal error: unknown exception");
  }
}

}  // namespace Kestrix::AutoCli
