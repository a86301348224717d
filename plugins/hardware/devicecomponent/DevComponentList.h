/*
 * Declares the device component list command: its constructor, ExecuteInternal, and three
 * accessors that return the structures of a device, a component and an attribute record.
 */
#pragma once

#include <memory>

#include "kestrix/DeclaredCommand.h"

namespace TarselCli::Hardware {

class DevComponentList : public Kestrix::AutoCli::DeclaredCommand<DevComponentList> {
 public:
  DevComponentList();

  void ExecuteInternal(const std::shared_ptr<Kestrix::CallSpec::Input> &input,
                       const std::shared_ptr<Kestrix::CallSpec::Output> &output) override;
  std::shared_ptr<Kestrix::MetaObj::MetaStruct> GetOutputDCFDeviceStructure();
  std::shared_ptr<Kestrix::MetaObj::MetaStruct> GetOutputDevCompStructure();
  std::shared_ptr<Kestrix::MetaObj::MetaStruct> GetOutputDevCompAttrStructure();
};

}  // namespace TarselCli::Hardware
