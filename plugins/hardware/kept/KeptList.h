/*
 * Declares the command listing kept boot settings; the constructor fixes its result shape and
 * ExecuteInternal fills the output.
 */
#pragma once

#include <memory>

#include "kestrix/DeclaredCommand.h"

namespace TarselCli::Hardware {

class KeptList : public Kestrix::AutoCli::DeclaredCommand<KeptList> {
 public:
  KeptList();

  void ExecuteInternal(const std::shared_ptr<Kestrix::CallSpec::Input> &input,
                       const std::shared_ptr<Kestrix::CallSpec::Output> &output) override;
};

}  // namespace TarselCli::Hardware
