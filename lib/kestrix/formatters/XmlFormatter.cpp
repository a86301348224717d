// "xml": the root inside <output>, indented by two spaces per level. Records
// are <structure typeName="R"> holding one <field name="F"> per field in field
// order, lists are <list type="string|structure">, scalars <string>,
// <integer> or <boolean>; empty records and lists close themselves. No units,
// printf formats or field selection.

#include <optional>
#include <string>
#include <string_view>

#include "kestrix/Formatter.h"

namespace Kestrix::Format {
namespace {

using namespace MetaObj;

constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD

// Element names are the type names, but for records.
const char *ElementOf(MetaType type) { return type == MetaType::Struct ? "structure" : MetaTypeName(type); }

// A UTF-8 lead byte: the length of its sequence and the range its second
// byte must fall in (later bytes are always 80..BF). This excludes overlong
// forms, surrogates and code points past U+10FFFF.
struct Lead {
  std::size_t length;
  unsigned char low;
  unsigned char high;
};

std::optional<Lead> LeadOf(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return Lead{2, 0x80, 0xBF};
  if (byte == 0xE0) return Lead{3, 0xA0, 0xBF};
  if (byte == 0xED) return Lead{3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return Lead{3, 0x80, 0xBF};
  if (byte == 0xF0) return Lead{4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return Lead{4, 0x80, 0xBF};
  if (byte == 0xF4) return Lead{4, 0x80, 0x8F};
  return std::nullopt;
}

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
    const std::optional<Lead> lead = LeadOf(byte);
    std::size_t length = 1;
    if (lead) {
      while (length < lead->length && at + length < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + length]);
        const unsigned char low = length == 1 ? lead->low : 0x80;
        const unsigned char high = length == 1 ? lead->high : 0xBF;
        if (next < low || next > high) break;
        ++length;
      }
    }
    const std::string_view sequence = text.substr(at, length);
    if (!lead || length < lead->length || sequence == "\xef\xbf\xbe" || sequence == "\xef\xbf\xbf")
      escaped += kReplacement;
    else
      escaped += sequence;
    at += length;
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

class XmlFormatter final : public Formatter {
 public:
  void Render(const MetaObject &root, const RenderContext &, std::ostream &out) const override {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<output>\n";
    Writer{out}.Value(root, 1);
    out << "</output>\n";
  }
};

const Registration kRegistration("xml", std::make_unique<XmlFormatter>());

}  // namespace
}  // namespace Kestrix::Format
