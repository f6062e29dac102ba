// The body of one product-report section in the system prompt, by its content type.
#include <fmt/format.h>

#include "chat/prompt_business.hpp"

namespace orlo::chat {

namespace {

using json = nlohmann::json;

constexpr std::size_t kListLimit = 10;
constexpr std::size_t kRowLimit = 10;
constexpr std::size_t kJsonLimit = 499;

// The replace handler turns bytes that are not valid UTF-8 into U+FFFD. The library's default
// would throw instead, and one bad text in a report would end the whole prompt build.
std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// A member's value: a text as itself, anything else as compact JSON.
std::string value_text(const json& v) { return v.is_string() ? v.get<std::string>() : compact(v); }

std::string member_text(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? std::string() : value_text(*it);
}

// Takes a bare text or an object with a text member named "text"; any other shape gives an empty
// body, which leaves the section with its title only.
std::string text_body(const json& data) {
  if (data.is_string()) return data.get<std::string>() + "\n";
  if (data.is_object())
    if (auto it = data.find("text"); it != data.end() && it->is_string()) return it->get<std::string>() + "\n";
  return {};
}

std::string list_body(const json& data) {
  if (!data.is_array()) return {};
  std::string out;
  // The cap is on positions in the array, not on lines written: of 12 entries the first 10 are
  // looked at, and if 2 of those are objects without a title, 8 lines come out.
  for (std::size_t i = 0; i < data.size() && i < kListLimit; ++i) {
    const json& e = data[i];
    if (e.is_string()) {
      out += fmt::format("- {}\n", e.get<std::string>());
    } else if (e.is_object()) {
      auto title = e.find("title");
      if (title == e.end() || !title->is_string() || title->get<std::string>().empty()) continue;
      auto desc = e.find("description");
      out += fmt::format("- {}: {}\n", title->get<std::string>(),
                         desc != e.end() && desc->is_string() ? desc->get<std::string>() : std::string());
    }
  }
  return out;
}

std::string table_body(const json& data) {
  if (!data.is_object()) return {};
  auto rows = data.find("rows");
  if (rows == data.end() || !rows->is_array()) return {};
  std::string out;
  for (std::size_t i = 0; i < rows->size() && i < kRowLimit; ++i) {
    const json& row = (*rows)[i];
    if (!row.is_object()) continue;
    std::string line;
    // This json type keeps members sorted by key, so the columns come out in that order:
    // {"visits": 5, "page": "home"} gives "- page: home, visits: 5".
    for (auto it = row.begin(); it != row.end(); ++it) {
      if (!line.empty()) line += ", ";
      line += fmt::format("{}: {}", it.key(), value_text(it.value()));
    }
    out += fmt::format("- {}\n", line);
  }
  return out;
}

// Takes either an object, whose members are all written as name and value, or an array of labelled
// entries. Unlike lists and tables, neither shape is capped.
std::string stats_body(const json& data) {
  std::string out;
  if (data.is_object()) {
    for (auto it = data.begin(); it != data.end(); ++it)
      out += fmt::format("- {}: {}\n", it.key(), value_text(it.value()));
  } else if (data.is_array()) {
    for (const json& e : data) {
      if (!e.is_object()) continue;
      auto label = e.find("label");
      if (label == e.end() || !label->is_string() || label->get<std::string>().empty()) continue;
      std::string change;
      if (auto c = e.find("change"); c != e.end() && c->is_number()) {
        // Rounded to one decimal, with the plus added by hand: 12.34 gives " (+12.3%)" and -4
        // gives " (-4.0%)".
        const double v = c->get<double>();
        change = fmt::format(" ({}{:.1f}%)", v >= 0 ? "+" : "", v);
      }
      out += fmt::format("- {}: {}{}\n", label->get<std::string>(), member_text(e, "value"), change);
    }
  }
  return out;
}

}  // namespace

std::string report_section_body(const records::ReportSection& section) {
  const std::string& type = section.content_type;
  const json& data = section.data;
  if (type == "text" || type == "summary") return text_body(data);
  if (type == "list") return list_body(data);
  if (type == "table") return table_body(data);
  if (type == "stats" || type == "kpi_grid") return stats_body(data);
  std::string text = compact(data);
  // JSON that is too long is dropped whole, since a cut would leave it malformed: 499 bytes are
  // written, 500 are not.
  if (text.size() > kJsonLimit) return {};
  return text + "\n";
}

}  // namespace orlo::chat
