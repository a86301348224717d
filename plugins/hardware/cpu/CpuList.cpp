#include "CpuList.h"

#include "cpu/CpuInfoImpl.h"
#include "kestrix/Columns.h"
#include "ostrelctl/CpuInfo.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

// One CPU with its caches, each read once.
struct CpuRow {
  const Halvo::Hardware::Cpu &cpu;
  Halvo::Hardware::CpuCacheInfo l2{};
  Halvo::Hardware::CpuCacheInfo l3{};

  explicit CpuRow(const Halvo::Hardware::Cpu &of) : cpu(of) {
    cpu.GetL2CacheInfo(l2);
    cpu.GetL3CacheInfo(l3);
  }
};

using CpuColumns = AutoCli::Columns<const CpuRow>;

const CpuColumns &Columns() {
  static const CpuColumns columns(
      "Cpu", AutoCli::Heading{"CPU:%Id%"},
      {
          CpuColumns::Int("Id", [](const CpuRow &row) { return row.cpu.GetId(); }),
          CpuColumns::Int("Package Id", [](const CpuRow &row) { return row.cpu.GetPackageId(); }),
          CpuColumns::Int("Family", [](const CpuRow &row) { return row.cpu.GetFamily(); }),
          CpuColumns::Int("Model", [](const CpuRow &row) { return row.cpu.GetModel(); }),
          CpuColumns::Int("Type", [](const CpuRow &row) { return row.cpu.GetType(); }),
          CpuColumns::Int("Stepping", [](const CpuRow &row) { return row.cpu.GetStepping(); }),
          CpuColumns::Text("Brand", [](const CpuRow &row) { return row.cpu.GetBrand(); }),
          CpuColumns::Int("Core Speed", [](const CpuRow &row) { return row.cpu.GetCoreSpeed(); }),
          CpuColumns::Int("Bus Speed", [](const CpuRow &row) { return row.cpu.GetBusSpeed(); }),
          CpuColumns::Int("APIC ID", [](const CpuRow &row) { return row.cpu.GetApicId(); }).Printf("0x%x"),
          CpuColumns::Int("Node", [](const CpuRow &row) { return row.cpu.GetNumaNode(); }),
          CpuColumns::Int("Microcode Revision", [](const CpuRow &row) { return row.cpu.GetMicrocodeRevision(); })
              .Printf("0x%x"),
          CpuColumns::Int("L2 Cache Size", [](const CpuRow &row) { return row.l2.size; }),
          CpuColumns::Int("L2 Cache Associativity", [](const CpuRow &row) { return row.l2.associativity; }),
          CpuColumns::Int("L2 Cache Line Size", [](const CpuRow &row) { return row.l2.lineSize; }),
          CpuColumns::Int("L2 Cache CPU Count", [](const CpuRow &row) { return row.l2.cpuCount; }),
          CpuColumns::Int("L3 Cache Size", [](const CpuRow &row) { return row.l3.size; }),
          CpuColumns::Int("L3 Cache Associativity", [](const CpuRow &row) { return row.l3.associativity; }),
          CpuColumns::Int("L3 Cache Line Size", [](const CpuRow &row) { return row.l3.lineSize; }),
          CpuColumns::Int("L3 Cache CPU Count", [](const CpuRow &row) { return row.l3.cpuCount; }),
      });
  return columns;
}

}  // namespace

CpuList::CpuList()
    : DeclaredCommand({.description = "List all of the CPUs on this host.",
                       .result = AutoCli::ResultShape::ListOf(Columns()),
                       .failurePrefix = "Unable to list CPUs : "}) {}

void CpuList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                              const std::shared_ptr<CallSpec::Output> &output) {
  OstrelCtl::Hardware::CpuInfoImpl cpuInfo;
  const std::vector<std::unique_ptr<Halvo::Hardware::Cpu>> cpus = cpuInfo.GetCpus();
  auto list = Columns().NewList();
  list->Reserve(cpus.size());
  for (const std::unique_ptr<Halvo::Hardware::Cpu> &cpu : cpus) list->Add(Columns().Record(CpuRow(*cpu)));
  output->SetRootObject(list);
}

}  // namespace TarselCli::Hardware
