/*
 * Loads the built plug-in with dlopen and drives its commands in-process: RegisteredTree calls the
 * registration entry point on a fresh root, FindNode resolves a space-separated path in it, and
 * Execute runs the command found there with text parameters. ExecuteLogging wraps Execute,
 * collecting log lines through a temporary sink.
 */
#include "support/Plugin.h"

#include <dlfcn.h>

#include <list>
#include <sstream>
#include <stdexcept>

#include "ostrelctl/Sysinfo.h"
#include "ostrelctl/dpu/SmartNicListOverride.h"
#include "tarselbase/Log.h"

// The plug-in links the host library into itself; these make the stand-ins
// that a test puts in place through its own copy reach the plug-in's copy
// (the test programs export them, see tests/CMakeLists.txt).
OstrelCtl::Util::SysinfoStandIns rivivodoz_sysinfo_stand_ins;
OstrelCtl::SmartNic::SmartNicSource rivivodoz_smartnic_stand_in;

namespace TestSupport {

using Kestrix::AutoCli::Command;

void CallEntryPoint(const char *entryPoint, const NodePtr &root) {
  // Loaded once per process; if that first dlopen fails the null handle is kept and every later
  // call throws without retrying.
  static void *handle = dlopen(RIVIVODOZ_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw std::runtime_error(std::string("cannot load plug-in: ") + dlerror());
  auto entry = reinterpret_cast<void (*)(NodePtr)>(dlsym(handle, entryPoint));
  if (!entry) throw std::runtime_error(std::string("no entry point ") + entryPoint);
  entry(root);
}

NodePtr RegisteredTree() {
  NodePtr root = Kestrix::AutoCli::Namespace::New();
  CallEntryPoint("AutoCli_RegisterNamespaces", root);
  return root;
}

NodePtr FindNode(const NodePtr &root, const std::string &path) {
  std::list<std::string> words;
  std::istringstream in(path);
  for (std::string word; in >> word;) words.push_back(word);
  // A node counts as found only when no words are left in the list after ResolveNode.
  NodePtr node = root->ResolveNode(words);
  return words.empty() ? node : nullptr;
}

std::shared_ptr<Kestrix::CallSpec::Output> Execute(const std::string &path, const Parameters &parameters) {
  // Each call registers a fresh tree; a missing path or a node that is not a Command throws.
  auto command = std::dynamic_pointer_cast<Command>(FindNode(RegisteredTree(), path));
  if (!command) throw std::runtime_error("no command at " + path);
  auto input = Kestrix::CallSpec::Input::New();
  for (const auto &[name, value] : parameters) input->SetParameter(name, value);
  auto output = Kestrix::CallSpec::Output::New();
  command->Execute(input, output);
  return output;
}

LoggedExecution ExecuteLogging(const std::string &path, const Parameters &parameters) {
  LoggedExecution execution;
  const Tarsel::LogSink previous =
      Tarsel::SetLogSink([&execution](const std::string &line) { execution.logged.push_back(line); });
  try {
    execution.output = Execute(path, parameters);
  } catch (...) {
    Tarsel::SetLogSink(previous);
    throw;
  }
  Tarsel::SetLogSink(previous);
  return execution;
}

}  // namespace TestSupport
