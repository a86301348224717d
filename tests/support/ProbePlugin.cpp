// A plug-in linked as the product's is, whose commands send exceptions both
// ways across the boundary between plug-in and framework: the program and
// the objects it loads must share one C++ runtime for them to be caught.

#include <memory>
#include <stdexcept>
#include <string>

#include "kestrix/AutoCli.h"
#include "kestrix/MetaObj.h"
#include "tarselbase/Log.h"

namespace {

using Kestrix::CallSpec::Input;
using Kestrix::CallSpec::Output;

// A type of the plug-in's own: the framework can catch it only through its
// standard base.
class ProbeFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ProbeCommand : public Kestrix::AutoCli::Command {
 public:
  std::shared_ptr<Kestrix::CallSpec::InputSpec> GetInputSpecInternal() override {
    return Kestrix::CallSpec::InputSpec::New();
  }
  std::shared_ptr<Kestrix::CallSpec::OutputSpec> GetOutputSpecInternal() override {
    auto spec = Kestrix::CallSpec::OutputSpec::New();
    spec->SetRootObject(Kestrix::MetaObj::MetaString::New());
    return spec;
  }
};

// Thrown here, caught by the framework.
class ThrowCommand final : public ProbeCommand {
 public:
  void ExecuteInternal(const std::shared_ptr<Input> &, const std::shared_ptr<Output> &) override {
    throw ProbeFailure("thrown by the plug-in");
  }
};

// Thrown by the framework, caught here by its standard type; the result is
// told apart from the framework's objects by its dynamic type.
class CatchCommand final : public ProbeCommand {
 public:
  void ExecuteInternal(const std::shared_ptr<Input> &input, const std::shared_ptr<Output> &output) override {
    try {
      input->GetParameterInt("absent");
      output->AddErrorMessage("the framework threw nothing");
    } catch (const std::invalid_argument &) {
      std::shared_ptr<Kestrix::MetaObj::MetaObject> result = Kestrix::MetaObj::MetaString::New("caught");
      if (std::dynamic_pointer_cast<Kestrix::MetaObj::MetaString>(result)) output->SetRootObject(result);
    }
  }
};

// Warns through the line log, as the host library does, with text that must
// not reach the terminal raw.
class WarnCommand final : public ProbeCommand {
 public:
  void ExecuteInternal(const std::shared_ptr<Input> &, const std::shared_ptr<Output> &output) override {
    Tarsel::Log("Inconsistent probe \x1b[2J%d", 7);
    output->SetRootObject(Kestrix::MetaObj::MetaString::New("warned"));
  }
};

}  // namespace

extern "C" [[gnu::visibility("default")]] void AutoCli_RegisterNamespaces(
    std::shared_ptr<Kestrix::AutoCli::NamespaceNode> root) {
  auto probe = root->SubNamespace("probe");
  probe->RegisterNamespaceNode(std::make_shared<ThrowCommand>(), "throw");
  probe->RegisterNamespaceNode(std::make_shared<CatchCommand>(), "catch");
  probe->RegisterNamespaceNode(std::make_shared<WarnCommand>(), "warn");
}
