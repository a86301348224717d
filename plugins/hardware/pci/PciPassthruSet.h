/*
 * Declares the command that turns PCI passthrough on or off for a function, optionally with its
 * whole IOMMU group.
 */
#pragma once

#include <memory>

#include "kestrix/DeclaredCommand.h"

namespace TarselCli::Hardware {

class PciPassthruSet : public Kestrix::AutoCli::DeclaredCommand<PciPassthruSet> {
 public:
  PciPassthruSet();

  void ExecuteInternal(const std::shared_ptr<Kestrix::CallSpec::Input> &input,
                       const std::shared_ptr<Kestrix::CallSpec::Output> &output) override;
};

}  // namespace TarselCli::Hardware
