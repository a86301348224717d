// "openmetrics": results as metrics in the Prometheus text exposition format
// 0.0.4, the one the node exporter's textfile collector reads. A record gives
// gauges of a family F, names in snake case ("Physical Memory":
// physical_memory):
//   rivivodoz_<F>_<f>[_<unit>]  per integer field f, and per yes/no field
//                               (1 or 0); <f> without the words F says
//                               already, a count named by what it counts
//                               ("Physical Memory" of memory: physical,
//                               "VF Count": vfs); <unit> from the field's
//                               units: hint (Bytes: bytes, Hz: hertz); a name
//                               that would still end in _total, _count, _sum
//                               or _bucket ends in _value after it;
//   rivivodoz_<F>_info          1, its text fields as labels (a list of texts
//                               joined with ","), when it has any.
// F is the command's, so that no two commands share a metric whose records
// and labels differ: its words after the top namespace, less a final "get"
// ("hardware cpu global get": cpu_global, "hardware cpu list": cpu_list);
// a record held in a field adds its own name ("hardware smi get": smi and
// SmiSample, smi_sample). A result whose command is not known names F after
// its record.
// Every sample of a record is labelled with its identifying fields (the
// labels: hint) and those of the records holding it; the records of a list
// that has no identifying field are labelled index="N", their place in it.
// Records in record-list fields give their metrics the same way. A text or
// yes/no result that is no record gives none.
//
// Every run of a document adds to it: a family is written once, under the
// HELP of its field's meaning, holding the samples of every run that gave it,
// each with every label name of the family (empty where its record had none);
// a sample whose name and labels came before is left out. Last comes
// rivivodoz_up, one sample per command line labelled with its command and
// the line: 1 for a run without errors, 0 for one that failed, which gives no
// metrics (a line given twice: 0 if either failed). Errors go to standard
// error as plain lines.
//
// Label values keep their text but for control characters and bad UTF-8,
// each written as U+FFFD (the format has no escape for them), and escape
// backslash, double quote and line feed as the format does.

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formatters/Builtin.h"
#include "kestrix/Formatter.h"
#include "tarselbase/Text.h"

namespace Kestrix::Format {
namespace {

using namespace MetaObj;

constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD
constexpr char kPrefix[] = "rivivodoz_";

using Labels = std::vector<std::pair<std::string, std::string>>;  // name, value as the record has it

// "Physical Memory" -> "physical_memory", "PCIPassthruDevice" ->
// "pci_passthru_device", "timestampTC" -> "timestamp_tc"; a name that would
// start with a digit gets "_" first, as label names may not.
std::string SnakeCase(std::string_view name) {
  std::string snake;
  auto isUpper = [&](std::size_t at) { return at < name.size() && std::isupper(static_cast<unsigned char>(name[at])); };
  auto isLower = [&](std::size_t at) { return at < name.size() && std::islower(static_cast<unsigned char>(name[at])); };
  for (std::size_t at = 0; at < name.size(); ++at) {
    const auto c = static_cast<unsigned char>(name[at]);
    if (!std::isalnum(c)) {
      if (!snake.empty() && snake.back() != '_') snake += '_';
      continue;
    }
    const bool wordStarts = isUpper(at) && at > 0 && !snake.empty() && snake.back() != '_' &&
                            (!isUpper(at - 1) || isLower(at + 1));  // "aB", or "ABc" at its B
    if (wordStarts) snake += '_';
    snake += static_cast<char>(std::tolower(c));
  }
  while (!snake.empty() && snake.back() == '_') snake.pop_back();
  if (snake.empty() || std::isdigit(static_cast<unsigned char>(snake[0]))) snake.insert(0, "_");
  return snake;
}

// The family of a command's own records: see the top of the file. Its words
// end where its parameters start.
std::string CommandFamily(std::string_view command) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < command.size();) {
    const std::size_t end = std::min(command.find(' ', at), command.size());
    const std::string_view word = command.substr(at, end - at);
    if (word.starts_with("--")) break;
    if (!word.empty()) words.push_back(word);
    at = end + 1;
  }
  if (!words.empty() && words.back() == "get") words.pop_back();
  std::string family;
  for (std::size_t i = 1; i < words.size(); ++i) family += (family.empty() ? "" : "_") + SnakeCase(words[i]);
  return family;
}

std::vector<std::string> Words(const std::string &snake) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at <= snake.size();) {
    const std::size_t end = std::min(snake.find('_', at), snake.size());
    if (end > at) words.push_back(snake.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

std::string Plural(const std::string &word) {
  const auto endsIn = [&](std::string_view ending) { return word.ends_with(ending); };
  if (endsIn("s") || endsIn("x") || endsIn("ch") || endsIn("sh")) return word + "es";
  if (word.size() > 1 && endsIn("y") && std::string_view("aeiou").find(word[word.size() - 2]) == std::string_view::npos)
    return word.substr(0, word.size() - 1) + "ies";
  return word + "s";
}

// What a field's gauge measures, named as the Prometheus guide would have it:
// a count names what it counts ("NUMA Node Count": numa_nodes), since readers
// take a _count ending for a summary's; and a word that the family says
// already is not said again ("memory" and "Physical Memory": physical,
// "pci_iommu" and "IOMMU Groups": groups), unless no word would be left.
std::string MeasureName(const std::string &family, const std::string &field) {
  std::vector<std::string> words = Words(SnakeCase(field));
  if (words.size() > 1 && words.back() == "count") {
    words.pop_back();
    words.back() = Plural(words.back());
  }
  const std::vector<std::string> familyWords = Words(family);
  std::vector<std::string> own = words;
  std::erase_if(own, [&](const std::string &word) {
    return std::find(familyWords.begin(), familyWords.end(), word) != familyWords.end();
  });
  if (own.empty()) own = std::move(words);
  std::string name;
  for (const std::string &word : own) name += (name.empty() ? "" : "_") + word;
  return name;
}

// The base unit's name as metric names end in it.
std::string UnitSuffix(const std::string &unit) {
  static const std::map<std::string, std::string> kKnown = {{"Bytes", "bytes"}, {"Hz", "hertz"}};
  const auto known = kKnown.find(unit);
  return known != kKnown.end() ? known->second : SnakeCase(unit);
}

std::string EscapedLabelValue(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Tarsel::Text::Utf8Sequence sequence = Tarsel::Text::Utf8SequenceAt(text, at);
    const std::string_view bytes = text.substr(at, sequence.length);
    at += sequence.length;
    if (bytes == "\\")
      escaped += "\\\\";
    else if (bytes == "\"")
      escaped += "\\\"";
    else if (bytes == "\n")
      escaped += "\\n";
    else if (!sequence.valid || Tarsel::Text::IsControl(bytes))
      escaped += kReplacement;
    else
      escaped += bytes;
  }
  return escaped;
}

// HELP text escapes only backslash and line feed.
std::string EscapedHelp(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '\n')
      escaped += "\\n";
    else
      escaped += c;
  }
  return escaped;
}

// A field's value as a label: a text, or a list of texts joined with ",".
std::string LabelText(const MetaObject &value) {
  if (value.GetType() != MetaType::List) return ScalarText(value);
  std::string text;
  for (const auto &item : static_cast<const MetaList &>(value).GetItems()) {
    if (!text.empty()) text += ',';
    text += ScalarText(*item);
  }
  return text;
}

bool IsTextList(const MetaObject &value) {
  return value.GetType() == MetaType::List && static_cast<const MetaList &>(value).GetElementType() == MetaType::String;
}

// Adds a label; one whose name a record holding this one took already is
// told apart by the record's name before it.
void AddLabel(Labels &labels, const std::string &record, std::string name, std::string value) {
  auto taken = [&](const std::string &wanted) {
    return std::any_of(labels.begin(), labels.end(), [&](const auto &label) { return label.first == wanted; });
  };
  if (taken(name)) name = record + "_" + name;
  if (!taken(name)) labels.emplace_back(std::move(name), std::move(value));
}

struct Sample {
  Labels labels;
  std::string value;
};

struct Family {
  std::string help;
  std::vector<Sample> samples;
  std::set<Labels> seen;
};

// The label names of a family's samples, in the order they first appear.
std::vector<std::string> LabelNames(const Family &family) {
  std::vector<std::string> names;
  for (const Sample &sample : family.samples)
    for (const auto &label : sample.labels)
      if (std::find(names.begin(), names.end(), label.first) == names.end()) names.push_back(label.first);
  return names;
}

std::string LabelValue(const Labels &labels, const std::string &name) {
  for (const auto &[labelName, value] : labels)
    if (labelName == name) return value;
  return {};
}

void WriteFamily(const std::string &name, const Family &family, std::ostream &out) {
  out << "# HELP " << name << ' ' << EscapedHelp(family.help) << '\n' << "# TYPE " << name << " gauge\n";
  const std::vector<std::string> labelNames = LabelNames(family);
  for (const Sample &sample : family.samples) {
    out << name;
    for (std::size_t i = 0; i < labelNames.size(); ++i)
      out << (i == 0 ? "{" : ",") << labelNames[i] << "=\""
          << EscapedLabelValue(LabelValue(sample.labels, labelNames[i])) << '"';
    out << (labelNames.empty() ? "" : "}") << ' ' << sample.value << '\n';
  }
}

// One run's result turned into samples.
class ResultMetrics {
 public:
  ResultMetrics(const std::string &command, const MetaObject *shape, const OutputParameters &parameters,
                std::map<std::string, Family> &families, std::vector<std::string> &order)
      : commandFamily_(CommandFamily(command)), parameters_(parameters), families_(families), order_(order) {
    if (shape) CollectRecords(*shape, shapes_);
  }

  void Add(const MetaObject &result) {
    if (result.GetType() == MetaType::Struct)
      Record(static_cast<const MetaStruct &>(result), {}, false);
    else if (result.GetType() == MetaType::List)
      List(static_cast<const MetaList &>(result), {}, false);
  }

 private:
  // held: the records are held in a field of another, not the result's own.
  void List(const MetaList &list, const Labels &outer, bool held) {
    if (list.GetElementType() != MetaType::Struct) return;  // a list of texts result: no record
    std::size_t index = 0;
    for (const auto &item : list.GetItems()) {
      const auto &record = static_cast<const MetaStruct &>(*item);
      Labels labels = outer;
      if (Identifying(record).empty()) AddLabel(labels, SnakeCase(record.GetName()), "index", std::to_string(index));
      ++index;
      Record(record, labels, held);
    }
  }

  void Record(const MetaStruct &record, Labels labels, bool held) {
    const std::string name = SnakeCase(record.GetName());
    const std::string family = FamilyOf(name, held);
    const std::vector<std::string> identifying = Identifying(record);
    for (const std::string &field : identifying)
      AddLabel(labels, name, SnakeCase(field), LabelText(*record.GetField(field)));
    Labels info = labels;
    for (const auto &[field, value] : record.GetFields()) {
      if (std::find(identifying.begin(), identifying.end(), field) != identifying.end()) continue;
      switch (value->GetType()) {
        case MetaType::Int:
          Gauge(GaugeName(family, record, field), Meaning(record, field), labels,
                std::to_string(static_cast<const MetaInt &>(*value).GetValue()));
          break;
        case MetaType::Bool:
          Gauge(GaugeName(family, record, field), Meaning(record, field), labels,
                static_cast<const MetaBool &>(*value).GetValue() ? "1" : "0");
          break;
        case MetaType::String: AddLabel(info, name, SnakeCase(field), ScalarText(*value)); break;
        case MetaType::Struct: Record(static_cast<const MetaStruct &>(*value), labels, true); break;
        case MetaType::List:
          if (IsTextList(*value))
            AddLabel(info, name, SnakeCase(field), LabelText(*value));
          else
            List(static_cast<const MetaList &>(*value), labels, true);
          break;
      }
    }
    if (info.size() > labels.size())
      Gauge(kPrefix + family + "_info", "Text fields of the " + record.GetName() + " record as labels; always 1.", info,
            "1");
  }

  // The identifying fields the record has (-o may have left some out).
  std::vector<std::string> Identifying(const MetaStruct &record) const {
    std::vector<std::string> fields = parameters_.LabelsOf(record);
    std::erase_if(fields, [&](const std::string &field) { return !record.GetField(field); });
    return fields;
  }

  // recordName: the record's name in snake case. A word the two share is
  // said once: "smi" and "smi_sample" make "smi_sample".
  std::string FamilyOf(const std::string &recordName, bool held) const {
    if (commandFamily_.empty()) return recordName;
    if (!held) return commandFamily_;
    const std::string last = commandFamily_.substr(commandFamily_.rfind('_') + 1);
    if (recordName.starts_with(last + "_"))
      return commandFamily_.substr(0, commandFamily_.size() - last.size()) + recordName;
    return commandFamily_ + "_" + recordName;
  }

  std::string GaugeName(const std::string &family, const MetaStruct &record, const std::string &field) const {
    std::string name = kPrefix + family + "_" + MeasureName(family, field);
    if (const std::string unit = parameters_.UnitOf(record, field); !unit.empty()) {
      const std::string suffix = "_" + UnitSuffix(unit);
      if (!name.ends_with(suffix)) name += suffix;
    }
    // Readers take these endings for a counter's, a histogram's or a
    // summary's series ("NUMA Node Count").
    for (const char *reserved : {"_total", "_count", "_sum", "_bucket"})
      if (name.ends_with(reserved)) return name + "_value";
    return name;
  }

  std::string Meaning(const MetaStruct &record, const std::string &field) const {
    const auto shape = shapes_.find(record.GetName());
    std::string meaning = shape == shapes_.end() ? std::string() : shape->second->GetFieldDescription(field);
    return meaning.empty() ? record.GetName() + " " + field + "." : meaning;
  }

  void Gauge(const std::string &name, const std::string &help, const Labels &labels, std::string value) {
    auto [family, added] = families_.try_emplace(name);
    if (added) {
      family->second.help = help;
      order_.push_back(name);
    }
    if (family->second.seen.insert(labels).second) family->second.samples.push_back({labels, std::move(value)});
  }

  const std::string commandFamily_;  // empty: the command is not known
  const OutputParameters &parameters_;
  RecordShapes shapes_;
  std::map<std::string, Family> &families_;
  std::vector<std::string> &order_;
};

class MetricsDocument final : public DocumentWriter {
 public:
  explicit MetricsDocument(std::ostream &out) : out_(out) {}

  void AddResult(const RunName &run, const MetaObject &result, const MetaObject *shape,
                 const OutputParameters &parameters) override {
    ResultMetrics(run.command, shape, parameters, families_, order_).Add(result);
    AddRun(run, true);
  }

  void AddFailure(const RunName &run) override { AddRun(run, false); }

  void Close() override {
    for (const std::string &name : order_) WriteFamily(name, families_.at(name), out_);
    Family up{
        "Whether the rivivodoz command line of the labels ran without error (1), or failed and gave no "
        "metrics (0).",
        {},
        {}};
    for (const auto &[labels, succeeded] : runs_) up.samples.push_back({labels, succeeded ? "1" : "0"});
    WriteFamily(std::string(kPrefix) + "up", up, out_);
  }

 private:
  // A line given twice is one sample, which a failure of either sets to 0.
  void AddRun(const RunName &run, bool succeeded) {
    Labels labels{{"command", run.command}, {"line", run.line}};
    const auto [given, added] = runIndex_.try_emplace(labels, runs_.size());
    if (added)
      runs_.emplace_back(std::move(labels), succeeded);
    else
      runs_[given->second].second = runs_[given->second].second && succeeded;
  }

  std::ostream &out_;
  std::map<std::string, Family> families_;
  std::vector<std::string> order_;             // family names, first given first
  std::vector<std::pair<Labels, bool>> runs_;  // the up samples' labels, and whether their lines succeeded
  std::map<Labels, std::size_t> runIndex_;     // where in runs_
};

class OpenMetricsFormatter final : public MachineFormatter {
 public:
  // A result alone: a document of one run, whose command is not known.
  void Render(const MetaObject &root, const RenderContext &context, std::ostream &out) const override {
    MetricsDocument document(out);
    document.AddResult({}, root, nullptr, context.parameters);
    document.Close();
  }

  std::unique_ptr<DocumentWriter> OpenDocument(std::ostream &out) const override {
    return std::make_unique<MetricsDocument>(out);
  }

  // Plain lines: a metric cannot carry a message, and the service's journal
  // reads lines.
  void RenderErrors(const std::vector<CallSpec::ErrorMessage> &errors, std::ostream &err) const override {
    for (const CallSpec::ErrorMessage &error : errors) err << Tarsel::Text::EscapeControls(error.text) << '\n';
  }
};

}  // namespace

const Formatter &OpenMetricsFormatterInstance() {
  static const OpenMetricsFormatter formatter;
  return formatter;
}
}  // namespace Kestrix::Format
