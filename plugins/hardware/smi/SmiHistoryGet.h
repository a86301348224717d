/*
 * Declares the SMI history command. Its constructor declares the --cpu parameter and result shape,
 * ExecuteInternal builds the record, and the two getters return the sample and output templates.
 */
#pragma once

#include <memory>

#include "kestrix/DeclaredCommand.h"

namespace TarselCli::Hardware {

class SmiHistoryGet : public Kestrix::AutoCli::DeclaredCommand<SmiHistoryGet> {
 public:
  SmiHistoryGet();

  void ExecuteInternal(const std::shared_ptr<Kestrix::CallSpec::Input> &input,
                       const std::shared_ptr<Kestrix::CallSpec::Output> &output) override;
  std::shared_ptr<Kestrix::MetaObj::MetaStruct> GetSampleStructure();
  std::shared_ptr<Kestrix::MetaObj::MetaStruct> GetOutputRecentHistoryStructure();
};

}  // namespace TarselCli::Hardware
