/*
 * Declares the USB passthrough disable command. Its constructor declares the device parameter and
 * a yes-or-no result, and ExecuteInternal makes the change.
 */
#pragma once

#include <memory>

#include "kestrix/DeclaredCommand.h"

namespace TarselCli::usb {

class DeviceDisable : public Kestrix::AutoCli::DeclaredCommand<DeviceDisable> {
 public:
  DeviceDisable();

  void ExecuteInternal(const std::shared_ptr<Kestrix::CallSpec::Input> &input,
                       const std::shared_ptr<Kestrix::CallSpec::Output> &output) override;
};

}  // namespace TarselCli::usb
