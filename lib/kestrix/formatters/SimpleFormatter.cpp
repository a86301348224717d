// "simple": one "Name: value" line per field, nested values indented by three
// spaces, records of a list under their headings and apart by a blank line.
// Control characters but line feeds, and bad UTF-8, are escaped. On a
// terminal (or with a width asked for) a line longer than the width wraps at
// spaces, never inside a word, its later lines under the value's start.

#include <algorithm>
#include <string>
#include <string_view>

#include "formatters/Builtin.h"
#include "kestrix/Formatter.h"
#include "tarselbase/Text.h"

namespace Kestrix::Format {
namespace {

using namespace MetaObj;

constexpr int kIndentStep = 3;

class SimpleFormatter final : public Formatter {
 public:
  void Render(const MetaObject &root, const RenderContext &context, std::ostream &out) const override {
    Writer{context.parameters, context.width, out}.Value(root, 0);
  }

  std::unique_ptr<ItemWriter> WriteItems(const RenderContext &context, std::ostream &out) const override {
    return std::make_unique<ListWriter>(Writer{context.parameters, context.width, out});
  }

 private:
  struct Writer {
    const OutputParameters &parameters;
    unsigned width;  // 0: lines are not wrapped
    std::ostream &out;

    // raw from its indent; a line wrapped to the width goes on at hang.
    void Line(int indent, const std::string &raw, std::size_t hang = 0) {
      const std::string text = Tarsel::Text::EscapeControls(raw, "\n");
      // Later lines of a multi-line text keep the indent of the first.
      const std::size_t end = !text.empty() && text.back() == '\n' ? text.size() - 1 : text.size();
      for (std::size_t start = 0; start <= end;) {
        const std::size_t stop = std::min(text.find('\n', start), end);
        Wrapped(std::string_view(text).substr(start, stop - start), indent, indent + hang);
        start = stop + 1;
      }
    }

    // One line of text, at indent, broken at spaces so that each part fits
    // the width where it can: a word wider than the width stays whole.
    void Wrapped(std::string_view text, std::size_t indent, std::size_t hang) {
      out << std::string(indent, ' ');
      std::size_t used = indent;
      for (std::size_t start = 0; start <= text.size();) {
        const std::size_t stop = std::min(text.find(' ', start), text.size());
        const std::string_view word = text.substr(start, stop - start);
        const std::size_t columns = Columns(word);
        if (width && start > 0 && used > hang && used + 1 + columns > width) {
          out << '\n' << std::string(hang, ' ');
          used = hang;
        } else if (start > 0) {
          out << ' ';
          ++used;
        }
        out << word;
        used += columns;
        start = stop + 1;
      }
      out << '\n';
    }

    void Value(const MetaObject &value, int indent) {
      if (value.GetType() == MetaType::Struct)
        Record(static_cast<const MetaStruct &>(value), indent);
      else if (value.GetType() == MetaType::List)
        List(static_cast<const MetaList &>(value), indent);
      else
        Line(indent, ScalarText(value));
    }

    void Record(const MetaStruct &record, int indent) {
      std::optional<std::string> heading = parameters.HeadingOf(record);
      if (heading && parameters.ShowHeader()) {
        Line(indent, *heading);
        indent += kIndentStep;
      }
      for (const std::string &name : parameters.FieldsOf(record)) {
        std::shared_ptr<MetaObject> value = record.GetField(name);
        if (!value) continue;
        if (value->GetType() == MetaType::Struct || value->GetType() == MetaType::List) {
          Line(indent, name + ":");
          Value(*value, indent + kIndentStep);
        } else {
          Line(indent, name + ": " + parameters.FieldText(record, name, *value), Columns(name) + 2);
        }
      }
    }

    void Item(const MetaObject &item, int indent, bool first) {
      if (item.GetType() == MetaType::Struct && !first) out << '\n';
      Value(item, indent);
    }

    void List(const MetaList &list, int indent) {
      bool first = true;
      for (const auto &item : list.GetItems()) {
        Item(*item, indent, first);
        first = false;
      }
    }
  };

  class ListWriter final : public ItemWriter {
   public:
    explicit ListWriter(Writer writer) : writer_(writer) {}
    void Write(const MetaObject &item) override {
      writer_.Item(item, 0, first_);
      first_ = false;
    }

   private:
    Writer writer_;
    bool first_ = true;
  };
};

}  // namespace

const Formatter &SimpleFormatterInstance() {
  static const SimpleFormatter formatter;
  return formatter;
}
}  // namespace Kestrix::Format
