#include "CpuCpuIdGet.h"

#include <cstdint>

#include "cpu/CpuInputSpec.h"
#include "kestrix/Columns.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HardwareInfo.h"
#include "ostrelctl/Host.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

const char kWord[] = "0x%08lx";

struct LevelRow {
  std::uint32_t level;
  const Halvo::Hardware::CpuidRegisters &registers;
};

using LevelColumns = AutoCli::Columns<const LevelRow>;

const LevelColumns &Columns() {
  static const LevelColumns columns(
      "CpuCpuId", {
                      LevelColumns::Int("Level", [](const LevelRow &row) { return row.level; }).Printf(kWord),
                      LevelColumns::Int("EAX", [](const LevelRow &row) { return row.registers.eax; }).Printf(kWord),
                      LevelColumns::Int("EBX", [](const LevelRow &row) { return row.registers.ebx; }).Printf(kWord),
                      LevelColumns::Int("ECX", [](const LevelRow &row) { return row.registers.ecx; }).Printf(kWord),
                      LevelColumns::Int("EDX", [](const LevelRow &row) { return row.registers.edx; }).Printf(kWord),
                  });
  return columns;
}

}  // namespace

std::shared_ptr<CpuCpuIdGet> CpuCpuIdGet::New() { return std::make_shared<CpuCpuIdGet>(); }

CpuCpuIdGet::CpuCpuIdGet() {
  SetDescription("Get subset of CPUID fields for a CPU (deprecated, use: rivivodoz hardware cpu cpuid raw list).");
  SetDefaultOutputFormatter("table");
  Columns().SetDefaults(*this);
}

std::shared_ptr<CallSpec::InputSpec> CpuCpuIdGet::GetInputSpecInternal() {
  auto spec = NewCpuInputSpec("The ID of the CPU to query for CPUID data.");
  // The host library takes the id as an unsigned 32-bit number.
  spec->GetParameters().front()->SetIntegerRange(0, UINT32_MAX);
  return spec;
}

std::shared_ptr<CallSpec::OutputSpec> CpuCpuIdGet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(Columns().NewList());
  return spec;
}

void CpuCpuIdGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                  const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::int64_t cpuId = input->GetParameterInt("cpu");
    Halvo::Hardware::CpuidLevels levels;
    {
      Halvo::HostFactory::GetHost();
      const std::unique_ptr<Halvo::Hardware::HardwareInfo> hardware = Halvo::Host::GetHardwareInfo();
      const std::unique_ptr<Halvo::Hardware::CpuInfo> cpuInfo = hardware->GetCpuInfo();
      const std::unique_ptr<Halvo::Hardware::Cpu> cpu = cpuInfo->GetCpu(static_cast<std::uint32_t>(cpuId));
      levels = cpu->GetCpuidLevels();
    }  // the CPU, then the CPU information, then the hardware information go here
    auto list = Columns().NewList();
    for (std::size_t i = 0; i < std::size(Halvo::Hardware::kCpuidLevels); ++i) {
      list->Add(Columns().Record(LevelRow{Halvo::Hardware::kCpuidLevels[i], levels.level[i]}));
    }
    output->SetRootObject(list);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Cannot get CPUID data: ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
