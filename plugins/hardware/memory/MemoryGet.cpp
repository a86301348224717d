#include "MemoryGet.h"

#include "kestrix/Columns.h"
#include "memory/MemoryInfoImpl.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::MemoryInfoImpl;

namespace {

using MemoryColumns = AutoCli::Columns<MemoryInfoImpl>;

const MemoryColumns &Columns() {
  static const MemoryColumns columns(
      "Memory",
      {
          MemoryColumns::Int("Physical Memory", [](MemoryInfoImpl &memory) { return memory.GetPhysicalMemory(); })
              .Units("Bytes"),
          MemoryColumns::Int("Reliable Memory", [](MemoryInfoImpl &memory) { return memory.GetReliableMemory(); })
              .Units("Bytes"),
          MemoryColumns::Int("NUMA Node Count", [](MemoryInfoImpl &memory) { return memory.GetNumNUMANodes(); }),
      });
  return columns;
}

}  // namespace

std::shared_ptr<MemoryGet> MemoryGet::New() { return std::shared_ptr<MemoryGet>(new MemoryGet()); }

MemoryGet::MemoryGet() {
  SetDescription("Get information about memory.");
  Columns().SetDefaults(*this);
}

std::shared_ptr<CallSpec::InputSpec> MemoryGet::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> MemoryGet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(Columns().Template());
  return spec;
}

void MemoryGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                const std::shared_ptr<CallSpec::Output> &output) {
  MemoryInfoImpl memoryInfo;
  try {
    output->SetRootObject(Columns().Record(memoryInfo));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to query memory: ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
