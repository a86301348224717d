#pragma once
// The namespace tree: namespaces at the inner nodes, commands at the leaves.
// Nodes are held by std::shared_ptr from the moment they are made; a parent
// owns its children and children know their parent weakly.

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/CallSpec.h"
#include "kestrix/Export.h"

namespace Kestrix::AutoCli {

enum class NodeType { Namespace, Command };

class KESTRIX_API NamespaceNode : public std::enable_shared_from_this<NamespaceNode> {
 public:
  using Child = std::pair<std::string, std::shared_ptr<NamespaceNode>>;
  using NodeMaker = std::function<std::shared_ptr<NamespaceNode>()>;

  virtual ~NamespaceNode() = default;

  virtual std::shared_ptr<NamespaceNode> GetThis();
  virtual bool HasNamespaceNode(const std::string &name) const;
  // The child of that name, or null.
  virtual std::shared_ptr<NamespaceNode> GetNamespaceNode(const std::string &name) const;
  // Attaches node under name and becomes its parent; a name already taken
  // throws std::invalid_argument.
  virtual void RegisterNamespaceNode(std::shared_ptr<NamespaceNode> node, std::string name);
  virtual void RegisterNamespaceNode(std::shared_ptr<NamespaceNode> node, const char *name);
  // Attaches under name a node that make builds when it is first looked up
  // or listed, so that a run builds only the commands it reaches. A name
  // already taken throws std::invalid_argument.
  void RegisterNamespaceNodeMaker(std::string name, NodeMaker make);
  // Walks down as far as the leading words name children, removing each word
  // it follows; returns the node reached (this node when none matched).
  virtual std::shared_ptr<NamespaceNode> ResolveNode(std::list<std::string> &words);
  virtual void SetParent(std::shared_ptr<NamespaceNode> parent);
  virtual std::shared_ptr<NamespaceNode> GetParent() const;
  virtual NodeType GetType() const = 0;

  // Names from the root down to this node (the root's own empty name left out).
  std::list<std::string> GetPath() const;
  std::string GetPathString(char separator) const;
  // Children in registration order; listing them builds those not yet built.
  std::vector<std::string> GetNamespaceNodeNames() const;
  const std::vector<Child> &GetNamespaceNodes() const;
  // The child namespace of that name, made and attached if absent.
  std::shared_ptr<NamespaceNode> SubNamespace(const std::string &name);

  void SetDescription(const char *description) { description_ = description ? description : ""; }
  void SetDescription(const std::string &description) { description_ = description; }
  const std::string &GetDescription() const { return description_; }
  const std::string &GetName() const { return name_; }

 private:
  std::string name_;
  std::string description_;
  std::weak_ptr<NamespaceNode> parent_;
  void RefuseTakenName(const std::string &name) const;
  void Adopt(const std::shared_ptr<NamespaceNode> &node, const std::string &name);
  const std::shared_ptr<NamespaceNode> &Built(std::size_t index) const;
  // Built children are part of the tree as registered, so looking one up
  // (a const operation) may build it: hence mutable. makers_[i] is the maker
  // of children_[i] while that child is not built yet, else empty.
  mutable std::vector<Child> children_;
  mutable std::vector<NodeMaker> makers_;
};

class KESTRIX_API Namespace : public NamespaceNode {
 public:
  static std::shared_ptr<Namespace> New();
  NodeType GetType() const override { return NodeType::Namespace; }
};

// A leaf that declares parameters, a result shape and rendering defaults.
class KESTRIX_API CommandSpec : public NamespaceNode {
 public:
  using OutputParameter = std::pair<std::string, std::string>;

  virtual std::shared_ptr<CallSpec::InputSpec> GetInputSpec() { return GetInputSpecInternal(); }
  virtual std::shared_ptr<CallSpec::OutputSpec> GetOutputSpec() { return GetOutputSpecInternal(); }

  // Unset, results are rendered by "simple".
  void SetDefaultOutputFormatter(const char *name) { defaultFormatter_ = name ? name : ""; }
  // Keeps the order of first setting; setting a key again replaces its value.
  void SetDefaultOutputParameter(const std::string &key, const std::string &value);
  // Empty when the command leaves the choice to the framework.
  const std::string &GetDefaultOutputFormatter() const { return defaultFormatter_; }
  const std::vector<OutputParameter> &GetDefaultOutputParameters() const { return defaultParameters_; }
  // A paragraph that help shows after the description, for what a user must
  // know beyond it.
  void SetHelpNote(const std::string &note) { helpNote_ = note; }
  const std::string &GetHelpNote() const { return helpNote_; }

  virtual std::shared_ptr<CallSpec::InputSpec> GetInputSpecInternal() = 0;
  virtual std::shared_ptr<CallSpec::OutputSpec> GetOutputSpecInternal() = 0;

 private:
  std::string defaultFormatter_;
  std::vector<OutputParameter> defaultParameters_;
  std::string helpNote_;
};

class KESTRIX_API Command : public CommandSpec {
 public:
  NodeType GetType() const override { return NodeType::Command; }

  // Runs ExecuteInternal. An exception that leaves it drops any result and
  // becomes one error message: a Tarsel::Failure its text after the failure
  // prefix, of its kind; a UsageError (the command finds its command line
  // wanting, which its parameters' declarations cannot say) its text alone,
  // as a refused command line; any other an internal error. So a command
  // never takes the process down.
  virtual void Execute(const std::shared_ptr<CallSpec::Input> &input, const std::shared_ptr<CallSpec::Output> &output);
  virtual void ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                               const std::shared_ptr<CallSpec::Output> &output) = 0;

  // What a failure's message starts with, e.g. "Unable to list CPUs: ".
  void SetFailurePrefix(std::string prefix) { failurePrefix_ = std::move(prefix); }

 private:
  std::string failurePrefix_;
};

}  // namespace Kestrix::AutoCli
