// The enumeration: asks the query function for every leaf and subleaf that
// the processors report, stores the answers, then clears feature bits that
// contradict the reported maximum leaf.

#include <cpuid.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>

#include "cpuidInfo/CpuidInfo.h"
#include "tarselbase/Alloc.h"
#include "tarselbase/Log.h"

namespace {

constexpr std::uint32_t kHypervisorBase = 0x40000000;
constexpr std::uint32_t kRangeBases[] = {0x0, kHypervisorBase, 0x80000000};
// A range is walked at most this far beyond its base leaf.
constexpr std::uint32_t kRangeSpan = 0x30;
// The highest subleaf that a subleaf rule asks for, except leaf 0xD's.
constexpr std::uint32_t kMaxSubleaf = 20;

struct Registers {
  std::uint32_t eax, ebx, ecx, edx;
};

// What the walk keeps for one CPU.
struct CpuState {
  std::uint64_t key;
  std::uint32_t maxLeaf;       // of the range being walked
  std::uint32_t subleafLimit;  // of the leaf being walked
  Registers xsaveMain;         // leaf 0xD subleaf 0, for the rule at subleaf 1
};

using Limit = std::optional<std::uint32_t>;

// Ask the next subleaf while `more` holds.
Limit ContinueWhile(std::uint32_t subleaf, bool more) {
  return more ? Limit(std::min(subleaf + 1, kMaxSubleaf)) : std::nullopt;
}

// Subleaf 0 reports the highest subleaf.
Limit CountAtSubleaf0(std::uint32_t subleaf, std::uint32_t highest) {
  return subleaf == 0 && highest != 0 ? Limit(std::min(highest, kMaxSubleaf)) : std::nullopt;
}

Limit FixedAtSubleaf0(std::uint32_t subleaf, std::uint32_t highest) {
  return subleaf == 0 ? Limit(highest) : std::nullopt;
}

// Leaf 0xD has one subleaf per state component: the highest bit of the
// supported-state masks of subleaves 0 and 1 gives the last subleaf.
Limit XsaveLimit(std::uint32_t subleaf, const Registers &answer, Registers &xsaveMain) {
  if (subleaf == 0) {
    xsaveMain = answer;
    return 1;
  }
  if (subleaf != 1) return std::nullopt;
  const std::uint64_t mask = std::uint64_t{xsaveMain.edx | answer.edx} << 32 | (xsaveMain.eax | answer.ecx);
  const int highest = mask == 0 ? 0 : static_cast<int>(std::bit_width(mask)) - 1;
  return highest == 0 ? std::nullopt : Limit(highest);
}

// The last subleaf this answer asks to have stored, or none when it sets no
// limit.
Limit SubleafLimit(std::uint32_t leaf, std::uint32_t subleaf, const Registers &answer, CpuState &cpu) {
  switch (leaf) {
    case 0x4:
    case 0x8000001D: return ContinueWhile(subleaf, (answer.eax & 0x1F) != 0);
    case 0x7:
    case 0x14:
    case 0x18:
    case 0x1D:
    case 0x20:
    case 0x21:
    case 0x23: return CountAtSubleaf0(subleaf, answer.eax);
    case 0xB:
    case 0x1F:
    case 0x80000026: return ContinueWhile(subleaf, (answer.ebx & 0xFFFF) != 0);
    case 0xD: return XsaveLimit(subleaf, answer, cpu.xsaveMain);
    case 0xF: return FixedAtSubleaf0(subleaf, 1);
    case 0x10:
    case 0x80000020: return FixedAtSubleaf0(subleaf, 3);
    case 0x12: return ContinueWhile(subleaf, subleaf < 3 || (answer.eax & 0xF) != 0);
    case 0x17: return CountAtSubleaf0(subleaf, answer.eax & 0x7FFFFFFF);
    case 0x1B: return ContinueWhile(subleaf, (answer.eax & 0xFFF) != 0);
    default: return std::nullopt;
  }
}

// A feature bit of leaf 1 that needs a maximum basic leaf of at least minLeaf.
struct FeatureRule {
  const char *message;
  std::uint32_t CpuidInfoNode::*reg;
  int bit;
  std::uint32_t minLeaf;
};

constexpr FeatureRule kFeatureRules[] = {
    {"Inconsistent CPUID: Removing HTT for cpu %d\n", &CpuidInfoNode::edx, 28, 4},
    {"Inconsistent CPUID: Removing MWAIT for cpu %d\n", &CpuidInfoNode::ecx, 3, 5},
    {"Inconsistent CPUID: Removing XSAVE for cpu %d\n", &CpuidInfoNode::ecx, 26, 13},
};

void RemoveInconsistentFeatures(CpuidInfo *info, int cpu) {
  CpuidInfoNode *leaf1 = CpuidInfoNodePtr(info, 1, 0);
  if (leaf1 == nullptr) return;
  const CpuidInfoNode *leaf0 = CpuidInfoNodePtr(info, 0, 0);
  const std::uint32_t maxBasicLeaf = leaf0 ? leaf0->eax : 0;
  for (const FeatureRule &rule : kFeatureRules) {
    std::uint32_t &reg = leaf1->*rule.reg;
    const std::uint32_t bit = 1u << rule.bit;
    if ((reg & bit) != 0 && maxBasicLeaf < rule.minLeaf) {
      Tarsel::Log(rule.message, cpu);
      reg &= ~bit;
    }
  }
}

struct FreeBlock {
  void operator()(void *block) const { std::free(block); }
};

// One enumeration of numCpus CPUs into infos[0..numCpus).
class Enumeration {
 public:
  Enumeration(CpuidInfo *infos, std::uint32_t numCpus, CpuidInfoQueryFunction query)
      : infos_(infos),
        numCpus_(numCpus),
        query_(query),
        request_(static_cast<CpuidInfoQuery *>(
            Tarsel::SafeCalloc(1, sizeof(CpuidInfoQuery) + numCpus * sizeof(CpuidInfoAnswer)))),
        cpus_(static_cast<CpuState *>(Tarsel::SafeCalloc(numCpus, sizeof(CpuState)))) {}

  bool Run() {
    for (const std::uint32_t base : kRangeBases) {
      if (base == kHypervisorBase && !HasHypervisor()) continue;
      if (!WalkRange(base)) return false;
    }
    for (std::uint32_t i = 0; i < numCpus_; ++i) RemoveInconsistentFeatures(&infos_[i], static_cast<int>(i));
    return true;
  }

 private:
  bool HasHypervisor() const {
    const CpuidInfoNode *leaf1 = CpuidInfoNodePtr(&infos_[0], 1, 0);
    return leaf1 != nullptr && (leaf1->ecx >> 31) != 0;
  }

  bool WalkRange(std::uint32_t base) {
    std::uint32_t upperBound = base;
    for (std::uint32_t leaf = base; leaf <= std::min(upperBound, base + kRangeSpan); ++leaf) {
      // A limit belongs to one leaf: another CPU's longer list of subleaves
      // must not let this CPU store subleaves beyond its own.
      for (std::uint32_t i = 0; i < numCpus_; ++i) cpus_[i].subleafLimit = 0;
      std::uint32_t subleafCount = 0;
      for (std::uint32_t subleaf = 0; subleaf <= subleafCount; ++subleaf) {
        if (!Ask(leaf, subleaf)) return false;
        for (std::uint32_t i = 0; i < numCpus_; ++i) {
          const CpuidInfoAnswer &answer = request_->answers[i];
          const std::optional<std::uint32_t> cpu = CpuOf(answer.cpuKey, i);
          if (!cpu) return false;
          CpuState &state = cpus_[*cpu];
          const Registers registers{answer.eax, answer.ebx, answer.ecx, answer.edx};
          if (leaf == base) {
            state.maxLeaf = registers.eax;
            upperBound = std::max(upperBound, registers.eax);
          }
          if (const Limit limit = SubleafLimit(leaf, subleaf, registers, state)) {
            state.subleafLimit = *limit;
            subleafCount = std::max(subleafCount, *limit);
          }
          if (leaf <= state.maxLeaf && subleaf <= state.subleafLimit) Store(*cpu, leaf, subleaf, registers);
        }
      }
    }
    return true;
  }

  // The very first answers name the CPUs: the CPU at position i keeps its key
  // for the whole walk, whatever order later answers come in. Two CPUs with
  // one key could not be told apart.
  bool Ask(std::uint32_t leaf, std::uint32_t subleaf) {
    request_->leaf = leaf;
    request_->subleaf = subleaf;
    request_->numCpus = numCpus_;
    if (!query_(request_.get()) || request_->numCpus != numCpus_) return false;
    return leaf != 0 || subleaf != 0 || RecordKeys();
  }

  bool RecordKeys() {
    for (std::uint32_t i = 0; i < numCpus_; ++i) {
      const std::uint64_t key = request_->answers[i].cpuKey;
      if (std::any_of(&cpus_[0], &cpus_[i], [&](const CpuState &earlier) { return earlier.key == key; })) return false;
      cpus_[i].key = key;
    }
    return true;
  }

  // The CPU index of key; position is where the answer stood, which is the
  // usual place of its CPU and so is tried first.
  std::optional<std::uint32_t> CpuOf(std::uint64_t key, std::uint32_t position) const {
    if (position < numCpus_ && cpus_[position].key == key) return position;
    for (std::uint32_t i = 0; i < numCpus_; ++i) {
      if (cpus_[i].key == key) return i;
    }
    return std::nullopt;
  }

  void Store(std::uint32_t cpu, std::uint32_t leaf, std::uint32_t subleaf, const Registers &registers) {
    CpuidInfo_Update(&infos_[cpu], leaf, subleaf, std::uint64_t{registers.ebx} << 32 | registers.eax,
                     std::uint64_t{registers.edx} << 32 | registers.ecx);
  }

  CpuidInfo *infos_;
  std::uint32_t numCpus_;
  CpuidInfoQueryFunction query_;
  std::unique_ptr<CpuidInfoQuery, FreeBlock> request_;
  std::unique_ptr<CpuState[], FreeBlock> cpus_;
};

bool Enumerate(CpuidInfo *infos, std::uint32_t numCpus, CpuidInfoQueryFunction query) {
  return numCpus == 0 || Enumeration(infos, numCpus, query).Run();
}

}  // namespace

CpuidInfo *CpuidInfo_Populate(std::uint32_t numCpus, CpuidInfoQueryFunction query) {
  auto *infos = static_cast<CpuidInfo *>(Tarsel::SafeCalloc(numCpus, sizeof(CpuidInfo)));
  if (Enumerate(infos, numCpus, query)) return infos;
  // Records filled before the failure may own extra blocks.
  CpuidInfo_FreeArray(infos, numCpus);
  return nullptr;
}

bool CpuidInfo_PopulateOneCPU(CpuidInfo *info, CpuidInfoQueryFunction query) {
  return info != nullptr && Enumerate(info, 1, query);
}

bool CpuidInfo_SimpleCPUIDQueryFunction(CpuidInfoQuery *query) {
  if (query->numCpus != 1) return false;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid_count(query->leaf, query->subleaf, eax, ebx, ecx, edx);
  query->answers[0] = CpuidInfoAnswer{0, eax, ebx, ecx, edx};
  return true;
}
