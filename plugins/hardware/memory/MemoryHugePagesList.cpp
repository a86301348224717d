/*
 * Lists huge page pools as a table, one record per page size on each NUMA node. ListHugePagePools
 * supplies the HugePagePool values, and the static column set turns each one into a record. The
 * constructor declares the result as a list of the same columns. Page Size and NUMA Node are both
 * marked as identifying a row. Optional pool fields show as -1 or as empty text when absent.
 */
#include "MemoryHugePagesList.h"

#include "kestrix/Columns.h"
#include "ostrelctl/memory/HugePages.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::HugePagePool;

namespace {

using PoolColumns = AutoCli::Columns<HugePagePool>;

// Built once, on the first call, and shared by the constructor and ExecuteInternal. The node
// getter turns an absent node into -1: a pool on node 1 shows 1, and a pool with no node shows -1.
// The two kept counts are Text columns rather than Int, so an absent count shows as empty and
// stays distinct from a kept count of 0.
const PoolColumns &Columns() {
  static const PoolColumns columns(
      "HugePages",
      {
          PoolColumns::Int("Page Size", [](const HugePagePool &pool) { return pool.sizeKib; })
              .Units("KiB")
              .Identifies()
              .Means("The size of the pages, one the host supports (/sys/kernel/mm/hugepages/hugepages-NkB)."),
          PoolColumns::Int("NUMA Node",
                           [](const HugePagePool &pool) { return pool.node ? std::int64_t{*pool.node} : -1; })
              .Identifies()
              .Means("The NUMA node holding the pages; -1 on a host whose sysfs shows no NUMA nodes, where the "
                     "counts are the whole host's."),
          PoolColumns::Int("Total Pages", [](const HugePagePool &pool) { return pool.total; })
              .Means("Pages of the size the node holds, surplus pages included (nr_hugepages)."),
          PoolColumns::Int("Free Pages", [](const HugePagePool &pool) { return pool.free; })
              .Means("Pages of the size on the node that nothing uses (free_hugepages)."),
          PoolColumns::Int("Surplus Pages", [](const HugePagePool &pool) { return pool.surplus; })
              .Means("Pages beyond the count asked for, made on demand up to the overcommit limit "
                     "(surplus_hugepages)."),
          PoolColumns::Int("Reserved Pages", [](const HugePagePool &pool) { return pool.reserved; })
              .Means("Pages of the size promised to mappings but not yet used, on the whole host: the kernel counts "
                     "them per size only (resv_hugepages)."),
          PoolColumns::Bool("Default Size", [](const HugePagePool &pool) { return pool.defaultSize; })
              .Means("Whether the size is the default one (Hugepagesize of /proc/meminfo)."),
          PoolColumns::Text("Kept Pages",
                            [](const HugePagePool &pool) { return pool.kept ? std::to_string(*pool.kept) : ""; })
              .Means("The count kept in /etc/rivivodoz/hugepages that rivivodoz-restore puts back at boot; empty "
                     "when none is kept.")
              .Hidden(),
          PoolColumns::Text(
              "Kept Host Pages",
              [](const HugePagePool &pool) { return pool.keptForHost ? std::to_string(*pool.keptForHost) : ""; })
              .Means("The count of the size kept for the whole host (set without a node), which the kernel spreads "
                     "over the nodes at boot; empty when none is kept.")
              .Hidden(),
      });
  return columns;
}

}  // namespace

MemoryHugePagesList::MemoryHugePagesList()
    : DeclaredCommand({.description = "List the huge pages of each size on each NUMA node.",
                       .result = AutoCli::ResultShape::ListOf(Columns()),
                       .formatter = "table",
                       .failurePrefix = "Unable to list huge pages: "}) {}

void MemoryHugePagesList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                          const std::shared_ptr<CallSpec::Output> &output) {
  // Each pool becomes one record, in the order ListHugePagePools returns them; the input argument
  // is not read.
  output->SetRootObject(Columns().List(OstrelCtl::Hardware::ListHugePagePools()));
}

}  // namespace TarselCli::Hardware
