/*
 * Answers the SMI history command by showing every sample in one CPU's SMI record, numbered by its
 * place. ExecuteInternal reads --cpu, fetches the record with ReadSmiRecord, and hands a
 * HistoryRow referring to it to the History columns. The samplelist column then makes one
 * SmiSampleRow per stored sample through SampleRows. Samples puts a sample-number column ahead of
 * the shared reading columns, and each column set is built once on first use.
 */
#include "SmiHistoryGet.h"

#include <iterator>

#include "SmiShared.h"
#include "cpu/CpuParameter.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

using OstrelCtl::Reliability::SmiPcpuRecord;

struct HistoryRow {
  std::int64_t cpuId;
  // A reference, not a copy, so a HistoryRow must not outlive the record that ExecuteInternal
  // read.
  const SmiPcpuRecord &record;
};

// Every sample of the record in the order the kernel stored them.
std::vector<SmiSampleRow> SampleRows(const SmiPcpuRecord &record) {
  std::vector<SmiSampleRow> rows;
  // Every row refers to its sample inside the record, so the returned vector is usable only while
  // the record is. Stored order is kept, so index 0 comes first.
  for (std::size_t i = 0; i < std::size(record.samples); ++i) rows.push_back({i, record.samples[i]});
  return rows;
}

using HistoryColumns = AutoCli::Columns<const HistoryRow>;

// A sample behind its place in the record.
std::vector<SmiSampleColumns::Column> NumberedSampleColumns() {
  std::vector<SmiSampleColumns::Column> columns{
      SmiSampleColumns::Int("sample", [](const SmiSampleRow &row) { return row.index; })
          .Printf("%ld")
          .Identifies()
          .Means("Place of the sample in the kernel's record, from 0; on Linux only sample 0 holds a reading, the "
                 "others are zero.")};
  // The reading columns follow the number, so sample leads each row. They can be moved out because
  // SmiReadingColumns returns a fresh vector on each call.
  for (SmiSampleColumns::Column &reading : SmiReadingColumns()) columns.push_back(std::move(reading));
  return columns;
}

const SmiSampleColumns &Samples() {
  static const SmiSampleColumns columns("SmiSample", NumberedSampleColumns());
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
  // The HistoryRow binds to the local record, which stays alive through the call to Record.
  output->SetRootObject(History().Record(HistoryRow{cpuId, record}));
}

}  // namespace TarselCli::Hardware
