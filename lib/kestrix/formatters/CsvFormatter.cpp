// "csv": comma-separated values as RFC 4180 has them, lines ending in "\n".
// A record, or the records of a list, are rows under a row of the field names
// (the template's for a list); a list in a cell joins its items with ",", a
// record in a cell joins its "Field=value" pairs with ";". Other roots print
// one value per line without a header. No units, printf formats or field
// selection. Control characters but line feeds, and bad UTF-8, are escaped.
// Errors are rows of their own under "message,kind".

#include <string>
#include <vector>

#include "formatters/Builtin.h"
#include "kestrix/Formatter.h"
#include "tarselbase/Text.h"

namespace Kestrix::Format {
namespace {

using namespace MetaObj;

// The cell as written: in double quotes, with quotes doubled, when it holds
// a comma, a quote or a line break.
std::string Quoted(const std::string &raw) {
  std::string text = Tarsel::Text::EscapeControls(raw, "\n");
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string CellText(const MetaObject &value) {
  std::string text;
  if (value.GetType() == MetaType::List) {
    for (const auto &item : static_cast<const MetaList &>(value).GetItems()) {
      if (!text.empty()) text += ',';
      text += CellText(*item);
    }
  } else if (value.GetType() == MetaType::Struct) {
    for (const auto &[name, field] : static_cast<const MetaStruct &>(value).GetFields()) {
      if (!text.empty()) text += ';';
      text.append(name).append("=").append(CellText(*field));
    }
  } else {
    text = ScalarText(value);
  }
  return text;
}

void Line(const std::vector<std::string> &cells, std::ostream &out) {
  std::string line;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (c > 0) line += ',';
    line += Quoted(cells[c]);
  }
  out << line << '\n';
}

class CsvFormatter final : public MachineFormatter {
 public:
  void Render(const MetaObject &root, const RenderContext &, std::ostream &out) const override {
    const std::optional<Rows> rows = RowsOf(root);
    if (!rows && root.GetType() == MetaType::List) {
      for (const auto &item : static_cast<const MetaList &>(root).GetItems()) Line({CellText(*item)}, out);
      return;
    }
    if (!rows) {
      Line({CellText(root)}, out);
      return;
    }

    std::vector<std::string> columns;
    for (const auto &field : rows->shape->GetFields()) columns.push_back(field.first);
    Line(columns, out);
    std::vector<std::string> cells;
    for (const MetaStruct *record : rows->records) {
      cells.clear();
      for (const std::string &name : columns) {
        std::shared_ptr<MetaObject> value = record->GetField(name);
        cells.push_back(value ? CellText(*value) : "");
      }
      Line(cells, out);
    }
  }

  // Rows of the errors under "message,kind": the record around them would
  // put them all in one cell.
  void RenderErrors(const std::vector<CallSpec::ErrorMessage> &errors, std::ostream &err) const override {
    const OutputParameters none;
    Render(*ErrorDocument(errors)->GetField("errors"), RenderContext{none, 0}, err);
  }
};

}  // namespace

const Formatter &CsvFormatterInstance() {
  static const CsvFormatter formatter;
  return formatter;
}
}  // namespace Kestrix::Format
