// "table": one row per record under a row of column names and a row of
// dashes; columns left-aligned, two spaces apart; the last column optionally
// wrapped to the terminal width. A column is padded to at most kWidestColumn
// characters: a longer cell pushes the rest of its own row right instead of
// padding every other row, so output grows with the input, not with rows
// times the longest cell. Control characters and bad UTF-8 are escaped.

#include <algorithm>
#include <string>
#include <vector>

#include "formatters/Builtin.h"
#include "kestrix/Formatter.h"
#include "tarselbase/Format.h"
#include "tarselbase/Text.h"

namespace Kestrix::Format {
namespace {

using namespace MetaObj;

constexpr std::size_t kGap = 2;
constexpr std::size_t kNarrowestWrap = 10;
constexpr std::size_t kWidestColumn = 128;

using Row = std::vector<std::string>;

// A cell: scalars as formatted, lists and nested records as comma-separated values.
std::string CellText(const OutputParameters &parameters, const MetaStruct &record, const std::string &name,
                     const MetaObject &value) {
  std::vector<std::string> parts;
  if (value.GetType() == MetaType::List) {
    for (const auto &item : static_cast<const MetaList &>(value).GetItems())
      if (item->GetType() == MetaType::Struct) {
        const auto &inner = static_cast<const MetaStruct &>(*item);
        for (const std::string &field : parameters.FieldsOf(inner))
          if (auto v = inner.GetField(field)) parts.push_back(CellText(parameters, inner, field, *v));
      } else {
        parts.push_back(ScalarText(*item));
      }
  } else if (value.GetType() == MetaType::Struct) {
    const auto &inner = static_cast<const MetaStruct &>(value);
    for (const std::string &field : parameters.FieldsOf(inner))
      if (auto v = inner.GetField(field)) parts.push_back(CellText(parameters, inner, field, *v));
  } else {
    return parameters.FieldText(record, name, value);
  }
  return Tarsel::Join(parts, ", ");
}

// Columns are counted in characters, not bytes: UTF-8 continuation bytes
// take no column of their own.
bool IsContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Where the character column characters after text[from] starts
// (text.size() when past the end).
std::size_t ByteOffset(const std::string &text, std::size_t from, std::size_t column) {
  std::size_t at = from;
  for (std::size_t seen = 0; at < text.size(); ++at)
    if (!IsContinuation(text[at]) && seen++ == column) break;
  return at;
}

// Breaks text into lines of at most width characters, at spaces where it can.
// Each step looks at one line's bytes only, so a long text wraps in linear time.
std::vector<std::string> Wrap(const std::string &text, std::size_t width) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t limit; (limit = ByteOffset(text, start, width)) < text.size();) {
    std::size_t cut = limit;
    while (cut > start && text[cut] != ' ') --cut;
    if (cut == start) cut = limit;
    lines.push_back(text.substr(start, cut - start));
    start = text[cut] == ' ' ? cut + 1 : cut;
  }
  lines.push_back(text.substr(start));
  return lines;
}

class TableFormatter final : public Formatter {
 public:
  void Render(const MetaObject &root, const RenderContext &context, std::ostream &out) const override {
    const OutputParameters &parameters = context.parameters;
    const std::optional<Rows> records = RowsOf(root);
    if (!records) {
      FindFormatter("simple")->Render(root, context, out);
      return;
    }

    const std::vector<std::string> columns = parameters.FieldsOf(*records->shape);
    std::vector<Row> rows;
    rows.reserve(records->records.size());
    for (const MetaStruct *record : records->records) {
      Row row;
      for (const std::string &name : columns) {
        std::shared_ptr<MetaObject> value = record->GetField(name);
        row.push_back(value ? Tarsel::Text::EscapeControls(CellText(parameters, *record, name, *value)) : "");
      }
      rows.push_back(std::move(row));
    }
    Row header;
    for (const std::string &name : columns) header.push_back(Tarsel::Text::EscapeControls(name));
    Print(header, rows, parameters, context.width, out);
  }

 private:
  static void Print(const Row &header, const std::vector<Row> &rows, const OutputParameters &parameters,
                    unsigned terminalWidth, std::ostream &out) {
    const bool showHeader = parameters.ShowHeader();
    std::vector<std::size_t> widths(header.size(), 0);
    for (std::size_t c = 0; c < header.size(); ++c) {
      if (showHeader) widths[c] = std::min(Columns(header[c]), kWidestColumn);
      for (const Row &row : rows) widths[c] = std::max(widths[c], std::min(Columns(row[c]), kWidestColumn));
    }
    std::size_t lastStart = 0;
    for (std::size_t c = 0; c + 1 < widths.size(); ++c) lastStart += widths[c] + kGap;
    std::size_t lastWidth = std::string::npos;
    if (parameters.WrapLast() && terminalWidth > 0)
      lastWidth = std::max(kNarrowestWrap, terminalWidth > lastStart ? terminalWidth - lastStart : 0);

    auto printRow = [&](const Row &row) {
      std::vector<std::string> lastLines = row.empty() ? std::vector<std::string>{} : Wrap(row.back(), lastWidth);
      std::string line;
      for (std::size_t c = 0; c + 1 < row.size(); ++c) {
        const std::size_t used = Columns(row[c]);
        line += row[c] + std::string((used < widths[c] ? widths[c] - used : 0) + kGap, ' ');
      }
      if (!lastLines.empty()) line += lastLines.front();
      out << line.substr(0, line.find_last_not_of(' ') + 1) << '\n';
      for (std::size_t l = 1; l < lastLines.size(); ++l) out << std::string(lastStart, ' ') << lastLines[l] << '\n';
    };

    if (showHeader) {
      printRow(header);
      Row dashes;
      for (std::size_t c = 0; c < header.size(); ++c)
        dashes.push_back(std::string(c + 1 == header.size() ? std::min(widths[c], lastWidth) : widths[c], '-'));
      printRow(dashes);
    }
    for (const Row &row : rows) printRow(row);
  }
};

}  // namespace

const Formatter &TableFormatterInstance() {
  static const TableFormatter formatter;
  return formatter;
}

std::size_t Columns(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char b) { return !IsContinuation(b); }));
}

}  // namespace Kestrix::Format
