#pragma once

#include <memory>

#include "kestrix/AutoCli.h"

namespace TarselCli::Hardware {

class PciPassthruList : public Kestrix::AutoCli::Command {
 public:
  static std::shared_ptr<PciPassthruList> New();
  PciPassthruList();

  std::shared_ptr<Kestrix::CallSpec::InputSpec> GetInputSpecInternal() override;
  std::shared_ptr<Kestrix::CallSpec::OutputSpec> GetOutputSpecInternal() override;
  void ExecuteInternal(const std::shared_ptr<Kestrix::CallSpec::Input> &input,
                       const std::shared_ptr<Kestrix::CallSpec::Output> &output) override;
  std::shared_ptr<Kestrix::MetaObj::MetaStruct> GetOutputStructure();
};

}  // namespace TarselCli::Hardware
