#include "SmiHistoryGet.h"

#include <iterator>

#include "SmiShared.h"
#include "cpu/CpuParameter.h"
#include "kestrix/Columns.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

using OstrelCtl::Reliability::SmiPcpuRecord;
using OstrelCtl::Reliability::SmiSample;

struct SampleRow {
  std::size_t index;
  const SmiSample &sample;
};

struct HistoryRow {
  std::int64_t cpuId;
  const SmiPcpuRecord &record;
};

// Every sample of the record in the order the kernel stored them.
std::vector<SampleRow> SampleRows(const SmiPcpuRecord &record) {
  std::vector<SampleRow> rows;
  for (std::size_t i = 0; i < std::size(record.samples); ++i) rows.push_back({i, record.samples[i]});
  return rows;
}

using SampleColumns = AutoCli::Columns<const SampleRow>;
using HistoryColumns = AutoCli::Columns<const HistoryRow>;

const SampleColumns &Samples() {
  static const SampleColumns columns(
      "SmiSample",
      {
          SampleColumns::Int("sample", [](const SampleRow &row) { return row.index; })
              .Printf("%ld")
              .Identifies()
              .Means("Place of the sample in the kernel's record, from 0; on Linux only sample 0 holds a reading, the "
                     "others are zero."),
          SampleColumns::Int("timestampTC", [](const SampleRow &row) { return row.sample.timestampTC; })
              .Printf("%ld")
              .Means("When the count was read, in nanoseconds of the monotonic clock (time since boot). 0 for a sample "
                     "without reading."),
          SampleColumns::Int("smiCount", [](const SampleRow &row) { return row.sample.smiCount; })
              .Printf("%ld")
              .Means(
                  "System management interrupts the CPU had taken since it was reset; 0 for a sample without reading."),
      });
  return columns;
}

const HistoryColumns &History() {
  static const HistoryColumns columns(
      "SmiHistory",
      {
          HistoryColumns::Int("cpuId", [](const HistoryRow &row) { return row.cpuId; })
              .Identifies()
              .Means("CPU the history is of, as --cpu names it."),
          HistoryColumns::Records("samplelist", Samples(), [](const HistoryRow &row) { return SampleRows(row.record); })
              .Means("Every sample of the CPU's record, in the order the kernel stored them."),
      });
  return columns;
}

}  // namespace

SmiHistoryGet::SmiHistoryGet()
    : DeclaredCommand({.description = "Get the SMI history for a CPU. ",
                       .parameters = {CpuParameter("The ID of the PCPU to query for SMI history.")},
                       .result = AutoCli::ResultShape::RecordOf(History()),
                       .failurePrefix = "Invalid CPU ID: "}) {}

std::shared_ptr<MetaObj::MetaStruct> SmiHistoryGet::GetSampleStructure() { return Samples().Template(); }

std::shared_ptr<MetaObj::MetaStruct> SmiHistoryGet::GetOutputRecentHistoryStructure() { return History().Template(); }

void SmiHistoryGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                    const std::shared_ptr<CallSpec::Output> &output) {
  const std::int64_t cpuId = input->GetParameterInt("cpu");
  const SmiPcpuRecord record = ReadSmiRecord(cpuId);
  output->SetRootObject(History().Record(HistoryRow{cpuId, record}));
}

}  // namespace TarselCli::Hardware
