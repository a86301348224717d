/*
 * Declares the command listing huge page pools per size and node; the constructor fixes the
 * columns and ExecuteInternal fills the list.
 */
#pragma once

#include <memory>

#include "kestrix/DeclaredCommand.h"

namespace TarselCli::Hardware {

class MemoryHugePagesList : public Kestrix::AutoCli::DeclaredCommand<MemoryHugePagesList> {
 public:
  MemoryHugePagesList();

  void ExecuteInternal(const std::shared_ptr<Kestrix::CallSpec::Input> &input,
                       const std::shared_ptr<Kestrix::CallSpec::Output> &output) override;
};

}  // namespace TarselCli::Hardware
