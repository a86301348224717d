// "json": the root object alone, every field in field order with its own type;
// no units, printf formats or field selection.

#include <nlohmann/json.hpp>

#include "formatters/Builtin.h"
#include "formatters/JsonLines.h"
#include "kestrix/Formatter.h"

namespace Kestrix::Format {
namespace {

using namespace MetaObj;
using Json = nlohmann::ordered_json;

Json ToJson(const MetaObject &value) {
  switch (value.GetType()) {
    case MetaType::String: return static_cast<const MetaObj::MetaString &>(value).GetValue();
    case MetaType::Int: return static_cast<const MetaObj::MetaInt &>(value).GetValue();
    case MetaType::Bool: return static_cast<const MetaObj::MetaBool &>(value).GetValue();
    case MetaType::Struct: {
      Json object = Json::object();
      for (const auto &[name, field] : static_cast<const MetaObj::MetaStruct &>(value).GetFields())
        object[name] = ToJson(*field);
      return object;
    }
    case MetaType::List: {
      Json array = Json::array();
      for (const auto &item : static_cast<const MetaObj::MetaList &>(value).GetItems()) array.push_back(ToJson(*item));
      return array;
    }
  }
  return nullptr;
}

// Host texts are not always valid UTF-8; bad bytes are replaced rather than fail.
void Write(const Json &value, int indent, std::ostream &out) {
  out << value.dump(indent, ' ', false, Json::error_handler_t::replace) << '\n';
}

class JsonFormatter final : public MachineFormatter {
 public:
  void Render(const MetaObject &root, const RenderContext &, std::ostream &out) const override {
    Write(ToJson(root), 2, out);
  }
};

}  // namespace

void WriteJsonLine(const BatchLine &line, std::ostream &out) {
  Json object = {{"line", line.number}, {"command", line.words}, {"status", line.status}};
  if (line.status == 0)
    object["result"] = line.result ? ToJson(*line.result) : Json();
  else
    object["errors"] = ToJson(*ErrorDocument(line.errors))["errors"];
  Write(object, -1, out);
}

const Formatter &JsonFormatterInstance() {
  static const JsonFormatter formatter;
  return formatter;
}
}  // namespace Kestrix::Format
