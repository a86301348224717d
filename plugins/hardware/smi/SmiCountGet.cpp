/*
 * Answers the SMI count command by showing only the newest sample of one CPU's SMI record.
 * ExecuteInternal reads --cpu and fetches the record through ReadSmiRecord. LatestSample then
 * picks the sample with the largest time stamp, and that sample goes with the CPU id in a
 * CountRow, which the Counts columns turn into the output record. Samples and Counts each build
 * their column set once, on first call, and the two structure getters return their templates.
 */
#include "SmiCountGet.h"

#include <iterator>
#include <span>

#include "SmiShared.h"
#include "cpu/CpuParameter.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

using OstrelCtl::Reliability::SmiPcpuRecord;

// The newest sample by time stamp, wherever the kernel stored it; on equal
// stamps the first.
SmiSampleRow LatestSample(const SmiPcpuRecord &record) {
  // Starts from sample 0, so a record whose stamps are all 0 yields sample 0. With stamps 5, 9, 9
  // the loop settles on index 1, because only a strictly larger stamp moves it.
  std::size_t latest = 0;
  for (std::size_t i = 1; i < std::size(record.samples); ++i)
    if (record.samples[i].timestampTC > record.samples[latest].timestampTC) latest = i;
  return {latest, record.samples[latest]};
}

// latest holds a reference into the record that ExecuteInternal read, so a CountRow is usable only
// while that record lives.
struct CountRow {
  std::int64_t cpuId;
  SmiSampleRow latest;
};

using CountColumns = AutoCli::Columns<const CountRow>;

const SmiSampleColumns &Samples() {
  static const SmiSampleColumns columns("SmiSample", SmiReadingColumns());
  return columns;
}

// Built once and shared by the constructor's result shape, GetOutputSmiStructure and every run.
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
  // The local record is still alive while Record builds the output, because the row's sample
  // refers into it.
  output->SetRootObject(Counts().Record(CountRow{cpuId, LatestSample(record)}));
}

}  // namespace TarselCli::Hardware
