#pragma once
// How a JSON value is named in the texts of type mismatches, shared by the command argument
// decoding and the strict record readers.
#include <nlohmann/json.hpp>
#include <string>

namespace orlo {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json(const nlohmann::json& v);

}  // namespace orlo
