// "json": the root object alone, every field in field order with its own type;
// no units, printf formats or field selection.

#include <nlohmann/json.hpp>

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

class JsonFormatter final : public MachineFormatter {
 public:
  void Render(const MetaObject &root, const RenderContext &, std::ostream &out) const override {
    // Host texts are not always valid UTF-8; replace bad bytes rather than fail.
    out << ToJson(root).dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
  }
};

const Registration kRegistration("json", std::make_unique<JsonFormatter>());

}  // namespace
}  // namespace Kestrix::Format
