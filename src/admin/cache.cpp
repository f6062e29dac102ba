/*
 * Reads and edits cached administration answers and picks out of a service's answer the part worth
 * storing. The pure JSON helpers reduce an answer to a value, a list or compact text; the database
 * functions work on the connection they are given. A single read treats stored text that is not
 * JSON as an error, while a batch read puts null in its place and carries on.
 */
#include "admin/cache.hpp"

#include "db/writers.hpp"
#include "records/json_writer.hpp"
#include "util/json_parse.hpp"

namespace orlo::admin {

namespace {

// The prefix is compared as bytes: LIKE would treat "%" and "_" as wildcards and ignore the
// case of ASCII letters. The upper bound keeps the primary key's index in use.
constexpr std::string_view kBatch =
    "SELECT cache_key, data_json, updated_at FROM admin_cache "
    "WHERE cache_key >= ?1 AND substr(cache_key, 1, length(?1)) = ?1 ORDER BY cache_key";
// Compares the whole key, unlike the batch query, so entries that merely begin with it stay.
constexpr std::string_view kDelete = "DELETE FROM admin_cache WHERE cache_key = ?1";

}  // namespace

// A `data` member wins even when it is null. An `output` of "[1,2]" becomes an array, while "done"
// does not parse and stays text.
json report_value(const json& answer) {
  if (answer.is_object()) {
    if (auto data = answer.find("data"); data != answer.end()) return *data;
    if (auto output = answer.find("output"); output != answer.end()) {
      if (output->is_string()) {
        if (auto parsed = parse_json(output->get_ref<const std::string&>())) return std::move(parsed).value();
      }
      return *output;
    }
  }
  return answer;
}

json conversation_list(const json& answer) {
  if (answer.is_array()) return answer;
  if (answer.is_object()) {
    if (auto list = answer.find("conversations"); list != answer.end() && list->is_array()) return *list;
  }
  return json::array();
}

// Builds a new array by moving the kept elements, so references into the old list are no longer
// valid afterwards. An element whose `id` is the number 7 is kept when "7" is asked for, since
// only text ids are compared.
void remove_by_id(json& list, std::string_view id) {
  json kept = json::array();
  for (auto& element : list) {
    if (element.is_object()) {
      auto it = element.find("id");
      if (it != element.end() && it->is_string() && it->get_ref<const std::string&>() == id) continue;
    }
    kept.push_back(std::move(element));
  }
  list = std::move(kept);
}

// The replace handler substitutes invalid UTF-8; the library's default would throw on it.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

Result<std::optional<std::string>> cached_entry(db::Connection& conn, std::string_view key) {
  auto text = db::get_admin_cache(conn, key);
  if (!text) return std::optional<std::string>();
  // Parsing serves only as a check: the caller gets the stored text itself, not a re-serialised
  // copy.
  if (auto parsed = parse_json(*text); !parsed) return fail(parsed.error());
  return text;
}

Result<std::string> cached_batch(db::Connection& conn, std::string_view prefix) {
  ORLO_TRY(db::Statement st, conn.prepare(kBatch));
  // The statement names ?1 several times, so this one binding fills every use of it.
  if (auto s = st.bind_text(1, prefix); !s) return std::move(s).take_error();
  records::Writer w;
  w.begin_array();
  for (;;) {
    auto row = st.step();
    if (!row || !*row) break;
    auto key = st.required_text(0);
    auto data = st.required_text(1);
    auto updated = st.required_text(2);
    // Skipping happens before `begin_object`, so an unreadable row leaves no half-written object
    // in the array.
    if (!key || !data || !updated) continue;
    w.begin_object();
    w.key("key");
    w.string(*key);
    w.key("data");
    // The data is parsed and written as a nested value, not as a quoted string; bad text in one
    // row costs only that row's data.
    if (auto parsed = parse_json(*data))
      w.value(*parsed);
    else
      w.null();
    w.key("updated_at");
    w.string(*updated);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

Status delete_cache_entry(db::Connection& conn, std::string_view key) {
  ORLO_TRY(db::Statement st, conn.prepare(kDelete));
  if (auto s = st.bind_text(1, key); !s) return s;
  return st.run();
}

}  // namespace orlo::admin
