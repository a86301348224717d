// "xml": the root inside <output>, indented by two spaces per level. Records
// are <structure typeName="R"> holding one <field name="F"> per field in field
// order, lists are <list type="string|structure">, scalars <string>,
// <integer> or <boolean>; empty records and lists close themselves. No units,
// printf formats or field selection.

#include <string>
#include <string_view>

#include "formatters/Builtin.h"
#include "kestrix/Formatter.h"
#include "tarselbase/Text.h"

namespace Kestrix::Format {
namespace {

using namespace MetaObj;

constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD

// Element names are the type names, but for records.
const char *ElementOf(MetaType type) { return type == MetaType::Struct ? "structure" : MetaTypeName(type); }

// Text as character data, or as an attribute value when inAttribute. Markup
// characters become entities; controls XML cannot hold, U+FFFE, U+FFFF and
// bad UTF-8 (each cut-short sequence or stray byte) become U+FFFD. CR, and in
// attributes also tab and LF, are written as references so that a parser's
// line-end and attribute normalization gives them back unchanged.
std::string Escaped(std::string_view text, bool inAttribute) {
  std::string escaped;
  escaped.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      switch (byte) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        case '\r': escaped += "&#xD;"; break;
        case '\t': escaped += inAttribute ? "&#x9;" : "\t"; break;
        case '\n': escaped += inAttribute ? "&#xA;" : "\n"; break;
        default:
          if (byte < 0x20)
            escaped += kReplacement;
          else
            escaped += static_cast<char>(byte);
      }
      ++at;
      continue;
    }
    const Tarsel::Text::Utf8Sequence sequence = Tarsel::Text::Utf8SequenceAt(text, at);
    const std::string_view bytes = text.substr(at, sequence.length);
    if (!sequence.valid || bytes == "\xef\xbf\xbe" || bytes == "\xef\xbf\xbf")
      escaped += kReplacement;
    else
      escaped += bytes;
    at += sequence.length;
  }
  return escaped;
}

struct Writer {
  std::ostream &out;

  void Indent(int depth) { out << std::string(2 * static_cast<std::size_t>(depth), ' '); }

  void Scalar(const MetaObject &value) {
    const char *element = ElementOf(value.GetType());
    out << '<' << element << '>' << Escaped(ScalarText(value), false) << "</" << element << '>';
  }

  void Value(const MetaObject &value, int depth) {
    if (value.GetType() == MetaType::Struct) {
      Record(static_cast<const MetaStruct &>(value), depth);
    } else if (value.GetType() == MetaType::List) {
      List(static_cast<const MetaList &>(value), depth);
    } else {
      Indent(depth);
      Scalar(value);
      out << '\n';
    }
  }

  void Record(const MetaStruct &record, int depth) {
    Indent(depth);
    out << "<structure typeName=\"" << Escaped(record.GetName(), true) << '"';
    if (record.GetFields().empty()) {
      out << "/>\n";
      return;
    }
    out << ">\n";
    for (const auto &[name, value] : record.GetFields()) {
      Indent(depth + 1);
      out << "<field name=\"" << Escaped(name, true) << "\">";
      if (value->GetType() == MetaType::Struct || value->GetType() == MetaType::List) {
        out << '\n';
        Value(*value, depth + 2);
        Indent(depth + 1);
      } else {
        Scalar(*value);
      }
      out << "</field>\n";
    }
    Indent(depth);
    out << "</structure>\n";
  }

  void List(const MetaList &list, int depth) {
    Indent(depth);
    out << "<list type=\"" << ElementOf(list.GetElementType()) << '"';
    if (list.GetItems().empty()) {
      out << "/>\n";
      return;
    }
    out << ">\n";
    for (const auto &item : list.GetItems()) Value(*item, depth + 1);
    Indent(depth);
    out << "</list>\n";
  }
};

class XmlFormatter final : public MachineFormatter {
 public:
  void Render(const MetaObject &root, const RenderContext &, std::ostream &out) const override {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<output>\n";
    Writer{out}.Value(root, 1);
    out << "</output>\n";
  }
};

}  // namespace

const Formatter &XmlFormatterInstance() {
  static const XmlFormatter formatter;
  return formatter;
}
}  // namespace Kestrix::Format
