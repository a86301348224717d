/*
 * Declares the boot-order command: the constructor declares its parameters and result, and
 * ExecuteInternal applies the change.
 */
#pragma once

#include <memory>

#include "kestrix/DeclaredCommand.h"

namespace TarselCli::Hardware {

class BootDeviceSet : public Kestrix::AutoCli::DeclaredCommand<BootDeviceSet> {
 public:
  BootDeviceSet();

  void ExecuteInternal(const std::shared_ptr<Kestrix::CallSpec::Input> &input,
                       const std::shared_ptr<Kestrix::CallSpec::Output> &output) override;
};

}  // namespace TarselCli::Hardware
