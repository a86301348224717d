/*
 * Declares the command that lists passthrough-capable PCI functions; ExecuteInternal fills the
 * result from the command's column table.
 */
#pragma once

#include <memory>

#include "kestrix/DeclaredCommand.h"

namespace TarselCli::Hardware {

class PciPassthruList : public Kestrix::AutoCli::DeclaredCommand<PciPassthruList> {
 public:
  PciPassthruList();

  void ExecuteInternal(const std::shared_ptr<Kestrix::CallSpec::Input> &input,
                       const std::shared_ptr<Kestrix::CallSpec::Output> &output) override;
};

}  // namespace TarselCli::Hardware
