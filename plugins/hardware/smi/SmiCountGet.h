/*
 * Declares the SMI count command. Its constructor declares the --cpu parameter and result shape,
 * ExecuteInternal builds the record, and the two getters return the sample and output templates.
 */
#pragma once

#include <memory>

#include "kestrix/DeclaredCommand.h"

namespace TarselCli::Hardware {

class SmiCountGet : public Kestrix::AutoCli::DeclaredCommand<SmiCountGet> {
 public:
  SmiCountGet();

  void ExecuteInternal(const std::shared_ptr<Kestrix::CallSpec::Input> &input,
                       const std::shared_ptr<Kestrix::CallSpec::Output> &output) override;
  std::shared_ptr<Kestrix::MetaObj::MetaStruct> GetSampleStructure();
  std::shared_ptr<Kestrix::MetaObj::MetaStruct> GetOutputSmiStructure();
};

}  // namespace TarselCli::Hardware
