#pragma once

#include <memory>

#include "kestrix/AutoCli.h"

namespace TarselCli::Hardware {

class SmiCountGet : public Kestrix::AutoCli::Command {
 public:
  static std::shared_ptr<SmiCountGet> New();
  SmiCountGet();

  std::shared_ptr<Kestrix::CallSpec::InputSpec> GetInputSpecInternal() override;
  std::shared_ptr<Kestrix::CallSpec::OutputSpec> GetOutputSpecInternal() override;
  void ExecuteInternal(const std::shared_ptr<Kestrix::CallSpec::Input> &input,
                       const std::shared_ptr<Kestrix::CallSpec::Output> &output) override;

  std::shared_ptr<Kestrix::MetaObj::MetaStruct> GetSampleStructure();
  std::shared_ptr<Kestrix::MetaObj::MetaStruct> GetOutputSmiStructure();
};

}  // namespace TarselCli::Hardware
