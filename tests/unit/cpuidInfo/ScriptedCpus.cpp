/*
 * Plays CPUs from scripts for the CpuidInfo tests and offers helpers for building and printing
 * keys. A script is hand-written or parsed from a fixture dump file, and AnswerOf answers a (leaf,
 * subleaf) from it. Each ScriptedCpus makes itself the current answerer on construction and
 * restores the one before it on destruction, so they nest and must go in reverse order.
 * ScriptedQuery forwards every query to the current one, so it may only be called while a
 * ScriptedCpus lives. LogCapture swaps the library's log sink in the same save-and-restore way.
 */
#include "ScriptedCpus.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tarselbase/Log.h"

// Lets gtest print nodes in failure messages; std::dec at the end leaves the stream in decimal
// afterwards.
void PrintTo(const CpuidInfoNode &node, std::ostream *out) {
  *out << std::hex << "{leaf 0x" << node.leaf << " subleaf 0x" << node.subleaf << ": " << node.eax << ' ' << node.ebx
       << ' ' << node.ecx << ' ' << node.edx << '}' << std::dec;
}

namespace CpuidTest {
namespace {

// The innermost live ScriptedCpus, or null when none exists.
ScriptedCpus *current = nullptr;

// Bit of a dump line's mask saying the input ecx is a subleaf that must match.
constexpr unsigned kMaskSubleafUsed = 4;

}  // namespace

void PrintTo(const Registers &registers, std::ostream *out) {
  *out << std::hex << '{' << registers.eax << ' ' << registers.ebx << ' ' << registers.ecx << ' ' << registers.edx
       << '}' << std::dec;
}

Registers AnswerOf(const Script &script, std::uint32_t leaf, std::uint32_t subleaf) {
  for (const ScriptLine &line : script) {
    // First match wins, and a line without a subleaf matches any subleaf; no match answers zeros.
    if (line.leaf == leaf && (!line.subleaf || *line.subleaf == subleaf)) return line.answer;
  }
  return {};
}

Script ReadDump(const std::string &dump, const std::string &cpu) {
  const std::string path = std::string(RIVIVODOZ_CPUID_FIXTURES) + "/" + dump + "/" + cpu;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  Script script;
  for (std::string text; std::getline(in, text);) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    unsigned mask = 0, eax = 0, ebx = 0, ecx = 0, edx = 0;
    std::string arrow;
    Registers answer;
    // A line reads, in hex: mask, input eax (the leaf), ebx, ecx (the subleaf) and edx, then "=>"
    // and the four answer registers; the input ebx and edx are read but not used.
    fields >> std::hex >> mask >> eax >> ebx >> ecx >> edx >> arrow >> answer.eax >> answer.ebx >> answer.ecx >>
        answer.edx;
    // Missing fields or a missing arrow throw; tokens after the eighth answer field are not
    // checked.
    if (!fields || arrow != "=>") throw std::runtime_error("bad line in " + path + ": " + text);
    script.push_back({eax, (mask & kMaskSubleafUsed) ? std::optional<std::uint32_t>(ecx) : std::nullopt, answer});
  }
  return script;
}

ScriptedCpus::ScriptedCpus(std::vector<Script> cpus, std::vector<std::uint64_t> keys)
    : cpus_(std::move(cpus)), keys_(std::move(keys)), outer_(current) {
  // Missing keys are filled in by index, so three CPUs with no keys get 100, 101 and 102.
  for (std::size_t i = keys_.size(); i < cpus_.size(); ++i) keys_.push_back(100 + i);
  current = this;
}

ScriptedCpus::~ScriptedCpus() { current = outer_; }

bool ScriptedCpus::Answer(CpuidInfoQuery &query) {
  asked_.emplace_back(query.leaf, query.subleaf);
  // The query is still recorded above, but a CPU count that does not match fails without filling
  // any answer.
  if (query.numCpus != cpus_.size()) return false;
  for (std::size_t i = 0; i < cpus_.size(); ++i) {
    const Registers answer = AnswerOf(cpus_[i], query.leaf, query.subleaf);
    query.answers[i] = CpuidInfoAnswer{keys_[i], answer.eax, answer.ebx, answer.ecx, answer.edx};
  }
  // tamper sees the filled answers and decides the result.
  return tamper ? tamper(query) : true;
}

LogCapture::LogCapture() : previous_(Tarsel::SetLogSink([this](const std::string &line) { lines.push_back(line); })) {}

LogCapture::~LogCapture() { Tarsel::SetLogSink(previous_); }

bool ScriptedQuery(CpuidInfoQuery *query) { return current->Answer(*query); }

Registers RegistersOf(const CpuidInfoNode &node) { return {node.eax, node.ebx, node.ecx, node.edx}; }

std::vector<Key> KeysOf(const std::vector<CpuidInfoNode> &nodes) {
  std::vector<Key> keys;
  for (const CpuidInfoNode &node : nodes) keys.emplace_back(node.leaf, node.subleaf);
  return keys;
}

std::vector<Key> Subleaves(const std::vector<std::pair<std::uint32_t, std::uint32_t>> &leaves) {
  std::vector<Key> keys;
  for (const auto &[leaf, count] : leaves) {
    for (std::uint32_t subleaf = 0; subleaf < count; ++subleaf) keys.emplace_back(leaf, subleaf);
  }
  return keys;
}

std::vector<Key> SubleafRun(std::uint32_t leaf, std::uint32_t first, std::uint32_t last) {
  std::vector<Key> keys;
  for (std::uint32_t subleaf = first; subleaf <= last; ++subleaf) keys.emplace_back(leaf, subleaf);
  return keys;
}

std::vector<Key> LeafRun(std::uint32_t first, std::uint32_t last) {
  std::vector<Key> keys;
  // Counting in 64 bits lets a run ending at 0xFFFFFFFF stop instead of wrapping back to 0.
  for (std::uint64_t leaf = first; leaf <= last; ++leaf) keys.emplace_back(static_cast<std::uint32_t>(leaf), 0);
  return keys;
}

std::vector<Key> Joined(std::initializer_list<std::vector<Key>> parts) {
  std::vector<Key> keys;
  for (const auto &part : parts) keys.insert(keys.end(), part.begin(), part.end());
  return keys;
}

}  // namespace CpuidTest
