#pragma once
// The tools of the maker's product servers as product actions for the interface's product
// pages: each tool assigned to a product, with a readable label and whether it needs input.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "mcp/running_server.hpp"

namespace orlo::mcp {

// The product a tool name belongs to: by its known prefix, else the text before its first
// "_", else "general".
std::string product_of_tool(std::string_view tool_name);

// The words of the tool name after the product's prefix, each capitalised, joined by spaces.
std::string action_label(std::string_view tool_name, std::string_view product);

// The actions of the servers whose id contains "product", in the given order; each action's
// keys in the order id, product, label, description, server_id, tool_name, requires_input,
// input_schema.
nlohmann::ordered_json product_actions(const std::vector<std::pair<std::string, std::vector<McpTool>>>& servers);

}  // namespace orlo::mcp
