#pragma once
// The built plug-in, loaded as the program loads it, and commands executed
// in-process through its real registration.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/AutoCli.h"

namespace TestSupport {

using NodePtr = std::shared_ptr<Kestrix::AutoCli::NamespaceNode>;

// Calls the plug-in's entry point of that name on root.
void CallEntryPoint(const char *entryPoint, const NodePtr &root);

// A fresh root with the plug-in registered on it.
NodePtr RegisteredTree();

// The node at a path such as "hardware clock get", or null.
NodePtr FindNode(const NodePtr &root, const std::string &path);

// Executes the command at path with the given parameters (name, text value),
// as the framework would after checking them.
using Parameters = std::vector<std::pair<std::string, std::string>>;
std::shared_ptr<Kestrix::CallSpec::Output> Execute(const std::string &path, const Parameters &parameters = {});

// The same, with the warnings the execution logs (Tarsel::Log), a line each.
struct LoggedExecution {
  std::shared_ptr<Kestrix::CallSpec::Output> output;
  std::vector<std::string> logged;
};
LoggedExecution ExecuteLogging(const std::string &path, const Parameters &parameters = {});

}  // namespace TestSupport
