/*
 * Prints the CPUID registers of one CPU for a fixed set of leaves, one row per leaf.
 * ExecuteInternal walks from the host to its hardware information, then to the CPU information,
 * then to the chosen CPU. It copies that CPU's CPUID levels out of those objects. It then pairs
 * each entry of kCpuidLevels with the register set at the same index and turns each pair into a
 * record through the static column table.
 */
#include "CpuCpuIdGet.h"

#include <cstdint>

#include "cpu/CpuParameter.h"
#include "kestrix/Columns.h"
#include "ostrelctl/HardwareInfo.h"
#include "ostrelctl/Host.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

// Eight hex digits after a 0x prefix, shared by the Level column and all four register columns.
const char kWord[] = "0x%08lx";

// registers refers into the caller's CpuidLevels, which must outlive both the row and the record
// built from it.
struct LevelRow {
  std::uint32_t level;
  const Halvo::Hardware::CpuidRegisters &registers;
};

using LevelColumns = AutoCli::Columns<const LevelRow>;

const LevelColumns &Columns() {
  static const LevelColumns columns(
      "CpuCpuId",
      {
          LevelColumns::Int("Level", [](const LevelRow &row) { return row.level; })
              .Printf(kWord)
              .Identifies()
              .Means("CPUID leaf asked, with subleaf 0: 0x0, 0x1, 0x80000000, 0x80000001, 0x80000008 or 0x8000000a."),
          LevelColumns::Int("EAX", [](const LevelRow &row) { return row.registers.eax; })
              .Printf(kWord)
              .Means("Register EAX as CPUID returned it for the leaf."),
          LevelColumns::Int("EBX", [](const LevelRow &row) { return row.registers.ebx; })
              .Printf(kWord)
              .Means("Register EBX as CPUID returned it for the leaf."),
          LevelColumns::Int("ECX", [](const LevelRow &row) { return row.registers.ecx; })
              .Printf(kWord)
              .Means("Register ECX as CPUID returned it for the leaf."),
          LevelColumns::Int("EDX", [](const LevelRow &row) { return row.registers.edx; })
              .Printf(kWord)
              .Means("Register EDX as CPUID returned it for the leaf."),
      });
  return columns;
}

// The host library takes the id as an unsigned 32-bit number.
CallSpec::Parameter CpuIdParameter() {
  CallSpec::Parameter cpu = CpuParameter("The ID of the CPU to query for CPUID data.");
  // With this range, the cast in ExecuteInternal keeps every id inside it unchanged: 5 stays 5,
  // and 4294967295 stays 4294967295.
  cpu.range = {{0, UINT32_MAX}};
  return cpu;
}

}  // namespace

CpuCpuIdGet::CpuCpuIdGet()
    : DeclaredCommand(
          {.description =
               "Get subset of CPUID fields for a CPU (deprecated, use: rivivodoz hardware cpu cpuid raw list).",
           .parameters = {CpuIdParameter()},
           .result = AutoCli::ResultShape::ListOf(Columns()),
           .formatter = "table",
           .failurePrefix = "Cannot get CPUID data: "}) {}

void CpuCpuIdGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                  const std::shared_ptr<CallSpec::Output> &output) {
  const std::int64_t cpuId = input->GetParameterInt("cpu");
  // Declared outside the block so the copied levels survive after the objects that produced them
  // are destroyed.
  Halvo::Hardware::CpuidLevels levels;
  {
    // Called for its effect, with the result discarded, before the static Host lookups below.
    Halvo::HostFactory::GetHost();
    const std::unique_ptr<Halvo::Hardware::HardwareInfo> hardware = Halvo::Host::GetHardwareInfo();
    const std::unique_ptr<Halvo::Hardware::CpuInfo> cpuInfo = hardware->GetCpuInfo();
    const std::unique_ptr<Halvo::Hardware::Cpu> cpu = cpuInfo->GetCpu(static_cast<std::uint32_t>(cpuId));
    levels = cpu->GetCpuidLevels();
  }  // the CPU, then the CPU information, then the hardware information go here
  auto list = Columns().NewList();
  // One row per entry of kCpuidLevels. levels.level is read at the same index, so the i-th
  // register set belongs to the i-th leaf.
  for (std::size_t i = 0; i < std::size(Halvo::Hardware::kCpuidLevels); ++i) {
    list->Add(Columns().Record(LevelRow{Halvo::Hardware::kCpuidLevels[i], levels.level[i]}));
  }
  output->SetRootObject(list);
}

}  // namespace TarselCli::Hardware
