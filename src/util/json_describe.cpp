/*
 * Turns a JSON value's type into a phrase, with the value itself added for booleans, numbers and
 * strings.
 */
#include "util/json_describe.hpp"

namespace orlo {

std::string describe_json(const nlohmann::json& v) {
  using json = nlohmann::json;
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // dump() brings its own quotes and escapes, so no backticks are added.
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    // Binary and discarded values end here.
    default: return "value";
  }
}

}  // namespace orlo
