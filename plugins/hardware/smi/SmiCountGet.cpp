#include "SmiCountGet.h"

#include <span>

#include "SmiShared.h"
#include "cpu/CpuParameter.h"
#include "kestrix/Columns.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

using OstrelCtl::Reliability::SmiPcpuRecord;
using OstrelCtl::Reliability::SmiSample;

// The newest sample by time stamp, wherever the kernel stored it; on equal
// stamps the first.
const SmiSample &LatestSample(const SmiPcpuRecord &record) {
  const SmiSample *latest = &record.samples[0];
  for (const SmiSample &sample : record.samples)
    if (sample.timestampTC > latest->timestampTC) latest = &sample;
  return *latest;
}

struct CountRow {
  std::int64_t cpuId;
  const SmiSample &latest;
};

using SampleColumns = AutoCli::Columns<const SmiSample>;
using CountColumns = AutoCli::Columns<const CountRow>;

const SampleColumns &Samples() {
  static const SampleColumns columns(
      "SmiSample",
      {
          SampleColumns::Int("timestampTC", [](const SmiSample &sample) { return sample.timestampTC; })
              .Printf("%ld")
              .Means("When the count was read, in nanoseconds of the monotonic clock (time since boot)."),
          SampleColumns::Int("smiCount", [](const SmiSample &sample) { return sample.smiCount; })
              .Printf("%ld")
              .Means("System management interrupts the CPU has taken since it was reset, from its SMI counter."),
      });
  return columns;
}

const CountColumns &Counts() {
  static const CountColumns columns(
      "SmiCount", {
                      CountColumns::Int("cpuId", [](const CountRow &row) { return row.cpuId; })
                          .Identifies()
                          .Means("CPU the count is of, as --cpu names it."),
                      CountColumns::Records("SMI Count Data", Samples(),
                                            [](const CountRow &row) { return std::span(&row.latest, 1); })
                          .Means("The newest reading of the CPU's SMI counter: a list of one sample."),
                  });
  return columns;
}

}  // namespace

SmiCountGet::SmiCountGet()
    : DeclaredCommand({.description = "Get the SMI count for a CPU. ",
                       .parameters = {CpuParameter("The ID of the PCPU to query for SMI count.")},
                       .result = AutoCli::ResultShape::RecordOf(Counts()),
                       .failurePrefix = "Invalid CPU ID: "}) {}

std::shared_ptr<MetaObj::MetaStruct> SmiCountGet::GetSampleStructure() { return Samples().Template(); }

std::shared_ptr<MetaObj::MetaStruct> SmiCountGet::GetOutputSmiStructure() { return Counts().Template(); }

void SmiCountGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                  const std::shared_ptr<CallSpec::Output> &output) {
  const std::int64_t cpuId = input->GetParameterInt("cpu");
  const SmiPcpuRecord record = ReadSmiRecord(cpuId);
  output->SetRootObject(Counts().Record(CountRow{cpuId, LatestSample(record)}));
}

}  // namespace TarselCli::Hardware
