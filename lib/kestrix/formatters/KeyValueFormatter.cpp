// "keyvalue": one "PATH.TYPE=VALUE" line per scalar. PATH starts with the
// record's name for a record root and "Name[i]" for the i-th record of a
// list root, then adds ".Field" per field and "[i]" per list item; a scalar
// root is "TYPE=VALUE". Values escape backslash, LF and CR as "\\", "\n" and
// "\r" so that every scalar stays on its line, and other control characters
// and bad UTF-8 as "\xNN". No units, printf formats or field selection.

#include <string>

#include "formatters/Builtin.h"
#include "kestrix/Formatter.h"
#include "tarselbase/Text.h"

namespace Kestrix::Format {
namespace {

using namespace MetaObj;

// Backslashes are escaped with the controls, so "\n" and "\r" stand only
// for line breaks.
std::string Escaped(const std::string &text) {
  std::string escaped;
  for (char c : Tarsel::Text::EscapeControls(text, "\n\r")) {
    switch (c) {
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

void Write(const MetaObject &value, const std::string &path, std::ostream &out) {
  switch (value.GetType()) {
    case MetaType::Struct:
      for (const auto &[name, field] : static_cast<const MetaStruct &>(value).GetFields())
        Write(*field, path + "." + name, out);
      return;
    case MetaType::List: {
      std::size_t index = 0;
      for (const auto &item : static_cast<const MetaList &>(value).GetItems())
        Write(*item, path + "[" + std::to_string(index++) + "]", out);
      return;
    }
    default:
      out << path << (path.empty() ? "" : ".") << MetaTypeName(value.GetType()) << '=' << Escaped(ScalarText(value))
          << '\n';
  }
}

class KeyValueFormatter final : public MachineFormatter {
 public:
  void Render(const MetaObject &root, const RenderContext &, std::ostream &out) const override {
    if (root.GetType() == MetaType::Struct) {
      Write(root, static_cast<const MetaStruct &>(root).GetName(), out);
    } else if (root.GetType() == MetaType::List && static_cast<const MetaList &>(root).GetTemplate()) {
      const auto &list = static_cast<const MetaList &>(root);
      Write(list, list.GetTemplate()->GetName(), out);
    } else {
      Write(root, "", out);
    }
  }
};

}  // namespace

const Formatter &KeyValueFormatterInstance() {
  static const KeyValueFormatter formatter;
  return formatter;
}
}  // namespace Kestrix::Format
