#pragma once
// The CPUID answers of one or more processors, gathered into self-contained
// records that can be looked up and walked in order of leaf, then subleaf.
//
// Plain functions over plain records. The library executes CPUID only through
// a query function that the caller supplies; CpuidInfo_SimpleCPUIDQueryFunction
// runs the instruction on whatever CPU the calling thread is on, so its caller
// keeps the thread on one CPU for the whole enumeration. Allocation never
// fails: exhaustion ends the process.

#include <cstddef>
#include <cstdint>

// One answer: six words in this order. A node whose 24 bytes are all zero is
// absent.
struct CpuidInfoNode {
  std::uint32_t leaf;
  std::uint32_t subleaf;
  std::uint32_t eax;
  std::uint32_t ebx;
  std::uint32_t ecx;
  std::uint32_t edx;
};
static_assert(sizeof(CpuidInfoNode) == 24);

// The answers that have no fixed slot: the first `count` nodes are in use,
// sorted by leaf, then subleaf (unsigned). It grows 10 nodes at a time.
struct CpuidInfoExtra {
  std::uint32_t count;
  std::uint32_t capacity;
  CpuidInfoNode nodes[];
};

inline constexpr std::uint32_t kCpuidInfoFixedSlots = 125;

enum CpuidInfoVendor : std::uint32_t {
  CPUID_VENDOR_UNKNOWN = 0,
  CPUID_VENDOR_INTEL = 2,    // "GenuineIntel"
  CPUID_VENDOR_AMD = 3,      // "AuthenticAMD"
  CPUID_VENDOR_CYRIX = 4,    // "CyrixInstead"
  CPUID_VENDOR_CENTAUR = 5,  // "CentaurHauls"
  CPUID_VENDOR_HYGON = 6,    // "HygonGenuine"
};

// The record of one CPU; zero-filled when created.
struct CpuidInfo {
  std::uint32_t vendor;                       // a CpuidInfoVendor, from leaf 0
  char vendorString[13];                      // leaf 0's EBX, EDX, ECX as text, zero-terminated
  CpuidInfoNode fixed[kCpuidInfoFixedSlots];  // one slot per known leaf/subleaf
  // Null when there are no extra nodes; the all-ones value when the block
  // follows this record in the same allocation (as CpuidInfo_Clone makes it).
  CpuidInfoExtra *extra;
};

#pragma pack(push, 4)
// One CPU's answer inside a query; cpuKey names the CPU that answered.
struct CpuidInfoAnswer {
  std::uint64_t cpuKey;
  std::uint32_t eax;
  std::uint32_t ebx;
  std::uint32_t ecx;
  std::uint32_t edx;
};
// The buffer handed to a query function: 12 + 24 * numCpus bytes.
struct CpuidInfoQuery {
  std::uint32_t leaf;
  std::uint32_t subleaf;
  std::uint32_t numCpus;
  CpuidInfoAnswer answers[];
};
#pragma pack(pop)
static_assert(sizeof(CpuidInfoAnswer) == 24 && offsetof(CpuidInfoQuery, answers) == 12);

// Fills every answer of the query and returns true, or returns false when it
// cannot answer. It must leave numCpus as it is.
using CpuidInfoQueryFunction = bool (*)(CpuidInfoQuery *query);

// Position of a walk: the next slot, and the next extra node with its key so
// that the walk finds its place again after the extra block changed.
struct CpuidInfoIter {
  std::uint32_t nextSlot;
  std::uint32_t nextExtra;
  std::uint32_t extraLeaf;
  std::uint32_t extraSubleaf;
  bool extraPending;
};

CpuidInfo *CpuidInfo_New();

// An array of numCpus records filled by the enumeration, or null when the
// query function fails, changes numCpus or answers for an unknown CPU key.
CpuidInfo *CpuidInfo_Populate(std::uint32_t numCpus, CpuidInfoQueryFunction query);

// Runs the enumeration for one CPU into an existing record; false for a null
// record or a failing query function.
bool CpuidInfo_PopulateOneCPU(CpuidInfo *info, CpuidInfoQueryFunction query);

// Answers a query for exactly one CPU (key 0) with the CPUID instruction on the
// current CPU; false for any other number of CPUs.
bool CpuidInfo_SimpleCPUIDQueryFunction(CpuidInfoQuery *query);

// Stores or replaces one answer (EAX and ECX in the low halves) and returns the
// stored node, valid until the next change of the record.
CpuidInfoNode *CpuidInfo_Update(CpuidInfo *info, std::uint32_t leaf, std::uint32_t subleaf, std::uint64_t eaxEbx,
                                std::uint64_t ecxEdx);

// The stored node, or null. Leaves that are not subleaf-indexed match any
// subleaf.
CpuidInfoNode *CpuidInfoNodePtr(CpuidInfo *info, std::uint32_t leaf, std::uint32_t subleaf);
const CpuidInfoNode *CpuidInfoNodePtr(const CpuidInfo *info, std::uint32_t leaf, std::uint32_t subleaf);

// Answers every entry of the query from the record; zeros for an absent node.
void CpuidInfo_Query(const CpuidInfo *info, CpuidInfoQuery *query);

void CpuidInfo_IterInit(CpuidInfoIter *iter, const CpuidInfo *info);

// Copies the next present node, ascending by leaf, then subleaf, into *node;
// false after the last one.
bool CpuidInfo_Next(const CpuidInfo *info, CpuidInfoIter *iter, CpuidInfoNode *node);

void CpuidInfo_RemoveLevel(CpuidInfo *info, std::uint32_t leaf, std::uint32_t subleaf);

// Removes every node whose leaf lies in [firstLeaf, lastLeaf].
void CpuidInfo_RemoveLevels(CpuidInfo *info, std::uint32_t firstLeaf, std::uint32_t lastLeaf);

bool CpuidInfo_IsEmpty(const CpuidInfo *info);

// A copy whose extra block, sized exactly to its nodes, follows it in the same
// allocation.
CpuidInfo *CpuidInfo_Clone(const CpuidInfo *info);

// Recomputes vendor and vendorString from the stored leaf 0.
void CpuidInfo_UpdateVendor(CpuidInfo *info);
std::uint32_t CpuidInfo_ComputeVendor(std::uint32_t ebx, std::uint32_t ecx, std::uint32_t edx);
void CpuidInfo_RegsVendorStr(std::uint32_t ebx, std::uint32_t ecx, std::uint32_t edx, char vendorString[13]);

void CpuidInfo_Free(CpuidInfo *info);
void CpuidInfo_FreeArray(CpuidInfo *infos, std::uint32_t count);
