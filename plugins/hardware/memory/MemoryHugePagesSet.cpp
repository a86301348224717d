/*
 * Sets the huge page count of one page size, either on a given NUMA node or for the whole host.
 * ExecuteInternal first parses the size text and stops with an Invalid error when it is not a page
 * size. It then reads the optional node and the required count, and passes all three to
 * SetHugePageCount in one request. The YesNo result is set to true only after that call returns.
 */
#include "MemoryHugePagesSet.h"

#include <cstdint>
#include <optional>

#include "ostrelctl/memory/HugePages.h"
#include "tarselbase/Text.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

MemoryHugePagesSet::MemoryHugePagesSet()
    : DeclaredCommand(
          {.description = "Set the number of huge pages of a size, on one NUMA node or on the whole host.",
           .helpNote = "The count is also kept in /etc/rivivodoz/hugepages, which rivivodoz-restore.service puts\n"
                       "back at boot. When the kernel gives fewer pages than asked, the old count is put back.",
           .parameters = {{.name = "size",
                           .shortName = "s",
                           .description = "The page size: 2M, 1G, 2048kB, 2MiB, ...; one the host supports",
                           .required = true},
                          {.name = "count",
                           .type = CallSpec::ParameterType::Integer,
                           .shortName = "c",
                           .description = "The number of pages",
                           .required = true,
                           .range = {{0, INT32_MAX}}},
                          {.name = "node",
                           .type = CallSpec::ParameterType::Integer,
                           .shortName = "n",
                           .description = "The NUMA node to hold the pages; without it, the kernel spreads them",
                           .range = {{0, UINT16_MAX}}}},
           .result = AutoCli::ResultShape::YesNo(),
           .failurePrefix = "Unable to set huge pages: "}) {}

void MemoryHugePagesSet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                         const std::shared_ptr<CallSpec::Output> &output) {
  const std::string &sizeText = input->GetParameter("size");
  const std::optional<std::uint64_t> size = OstrelCtl::Hardware::ParseHugePageSize(sizeText);
  // An unparsable size ends the command here with this error and no root object; SetHugePageCount
  // is never reached, so nothing on the host is changed.
  if (!size) {
    output->AddErrorMessage("Unable to set huge pages: " + Tarsel::Text::Quoted(sizeText) +
                                " is not a page size; give a number with k, M or G, as 2M or 1G",
                            Tarsel::ErrorKind::Invalid);
    return;
  }
  // Stays empty without --node, which the parameter description gives as the host-wide request.
  // The declared range 0..UINT16_MAX keeps the cast exact, so -n 1 gives node 1.
  std::optional<std::uint32_t> node;
  if (input->HasParameter("node")) node = static_cast<std::uint32_t>(input->GetParameterInt("node"));
  // The declared count range 0..INT32_MAX keeps the cast to uint64 non-negative. For -s 2M -c 512
  // -n 1, the request carries the parsed size, node 1 and count 512.
  OstrelCtl::Hardware::SetHugePageCount(
      {.sizeKib = *size, .node = node, .count = static_cast<std::uint64_t>(input->GetParameterInt("count"))});
  output->SetRootObject(MetaObj::MetaBool::New(true));
}

}  // namespace TarselCli::Hardware
