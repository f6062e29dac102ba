/*
 * Flattens the tool lists of several servers into one JSON array, keeping server order and, within
 * it, tool order. For each tool, product_of_tool first derives a hyphenated product id, and
 * action_label then turns that id back into the underscore prefix it strips. The two must
 * therefore agree on how "_" and "-" are swapped.
 */
#include "mcp/product_actions.hpp"

#include <array>

#include "util/unicode.hpp"

namespace orlo::mcp {

namespace {

// Each entry must end in "_", since product_of_tool cuts off its last character. A two-word
// product needs its entry: without it "rank_reach_audit" would yield "rank".
constexpr std::array<std::string_view, 13> kProductPrefixes = {
    "pipewise_",   "rank_reach_", "morphic_",   "uptime_sentinel_", "storefront_", "clickscape_", "link_ranger_",
    "tallyworks_", "saaswatch_",  "taskvault_", "docuflow_",        "chainsmith_", "stemlink_"};

// The first UTF-8 character of `piece` upper-cased (full mapping), the rest unchanged.
std::string capitalised(std::string_view piece) {
  // A doubled or trailing "_" gives an empty piece, which has no first byte to read.
  if (piece.empty()) return {};
  std::size_t len = 1;
  auto lead = static_cast<unsigned char>(piece[0]);
  if (lead >= 0xF0)
    len = 4;
  else if (lead >= 0xE0)
    len = 3;
  else if (lead >= 0xC0)
    len = 2;
  // A character cut off at the end of the piece must not count bytes beyond it.
  len = std::min(len, piece.size());
  return unicode::to_upper(piece.substr(0, len)) + std::string(piece.substr(len));
}

bool requires_input(const nlohmann::json& schema) {
  if (!schema.is_object()) return false;
  auto it = schema.find("required");
  return it != schema.end() && it->is_array() && !it->empty();
}

}  // namespace

std::string product_of_tool(std::string_view tool_name) {
  for (std::string_view prefix : kProductPrefixes) {
    if (!tool_name.starts_with(prefix)) continue;
    std::string product(prefix.substr(0, prefix.size() - 1));
    for (char& c : product)
      if (c == '_') c = '-';
    return product;
  }
  auto underscore = tool_name.find('_');
  if (underscore != std::string_view::npos) return std::string(tool_name.substr(0, underscore));
  return "general";
}

// "rank_reach_site_audit" with "rank-reach" gives "Site Audit"; "status" with "general" lacks the
// prefix and keeps its whole name, "Status".
std::string action_label(std::string_view tool_name, std::string_view product) {
  std::string prefix(product);
  for (char& c : prefix)
    if (c == '-') c = '_';
  prefix += '_';
  if (tool_name.starts_with(prefix)) tool_name.remove_prefix(prefix.size());
  std::string out;
  std::size_t start = 0;
  for (;;) {
    auto end = tool_name.find('_', start);
    if (start > 0) out += ' ';
    out += capitalised(tool_name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

nlohmann::ordered_json product_actions(const std::vector<std::pair<std::string, std::vector<McpTool>>>& servers) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& [server_id, tools] : servers) {
    if (server_id.find("product") == std::string::npos) continue;
    for (const McpTool& tool : tools) {
      std::string product = product_of_tool(tool.name);
      nlohmann::ordered_json action;
      action["id"] = server_id + ":" + tool.name;
      action["product"] = product;
      action["label"] = action_label(tool.name, product);
      action["description"] = tool.description;
      action["server_id"] = server_id;
      action["tool_name"] = tool.name;
      action["requires_input"] = requires_input(tool.input_schema);
      // Copied by way of text into the ordered type; the schema's keys arrive in the sorted order
      // nlohmann::json keeps, not the server's.
      action["input_schema"] = nlohmann::ordered_json::parse(tool.input_schema.dump());
      out.push_back(std::move(action));
    }
  }
  return out;
}

}  // namespace orlo::mcp
