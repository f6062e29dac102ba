#pragma once
// Records declare their members once, in a field table (`RecordInfo<T>`); reading (object
// or array form, from text or from a parsed value) and writing are both driven by it.
//
//   template <> struct RecordInfo<Site> {
//     static constexpr std::string_view name = "Site";
//     static constexpr auto fields = std::make_tuple(field("domain", &Site::domain),
//                                                    field("name", &Site::name));
//   };
//
//   Result<Site> s = read_json<Site>(text);          // positions in errors
//   Result<Site> t = read_value<Site>(parsed_json);   // no positions
//   std::string out = write_json(site);               // compact, declared order
//   std::string pretty = write_json(site, "  ");      // indented form
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

namespace orlo::records {

// Required: the key must be there. Optional (std::optional members): absent or null is none,
// but the array form still needs its element. Defaulted: absent keeps the member's default
// initialiser, also at the end of the array form; null is still a type error.
enum class Presence { Required, Optional, Defaulted };

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};

// A member whose presence follows from its type: std::optional is Optional, else Required.
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member, is_optional<M>::value ? Presence::Optional : Presence::Required};
}

// A member that keeps its default initialiser when its key is absent.
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member) {
  return {key, member, Presence::Defaulted};
}

template <class T>
struct RecordInfo;

template <class T>
concept Record = requires {
  RecordInfo<T>::name;
  RecordInfo<T>::fields;
};

namespace detail {

std::string struct_expectation(std::string_view name);
std::string struct_len_expectation(std::string_view name, std::size_t count);
Error missing_field(const ReadCtx& cx, std::string_view key, Pos at);
Error duplicate_field(const ReadCtx& cx, std::string_view key, Pos at);
Error invalid_length(const ReadCtx& cx, std::size_t got, std::string_view expected, Pos at);
Error too_many_elements(const ReadCtx& cx, const Node& array, std::size_t wanted);

// The readers consume the tree: text is moved out of the nodes they read. Each node is read
// at most once (a repeated record field is an error before its value is read).
template <class T>
Status read_into(Node& n, T& out, const ReadCtx& cx);

template <class T>
Status read_record(Node& n, T& out, const ReadCtx& cx) {
  constexpr auto& fields = RecordInfo<T>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  const std::string_view name = RecordInfo<T>::name;
  out = T{};

  if (n.kind == Node::Kind::Object) {
    std::array<bool, count> seen{};
    for (Member& m : n.members) {
      Status st;
      bool known = false;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((std::get<I>(fields).key == m.key
                    ? (known = true,
                       st = seen[I] ? Status(duplicate_field(cx, m.key, m.key_end))
                                    : (seen[I] = true, read_into(m.value, out.*(std::get<I>(fields).member), cx)),
                       true)
                    : false) ||
               ...);
      }(std::make_index_sequence<count>{});
      if (known && !st) return st;
    }
    Status missing;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((!seen[I] && std::get<I>(fields).presence == Presence::Required
                  ? (missing = missing_field(cx, std::get<I>(fields).key, n.end), true)
                  : false) ||
             ...);
    }(std::make_index_sequence<count>{});
    return missing;
  }

  if (n.kind == Node::Kind::Array) {
    Status st;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((I < n.items.size()
                  ? (st = read_into(n.items[I], out.*(std::get<I>(fields).member), cx), !st.ok())
                  : (std::get<I>(fields).presence == Presence::Defaulted
                         ? false
                         : (st = invalid_length(cx, I, struct_len_expectation(name, count), n.end), true))) ||
             ...);
    }(std::make_index_sequence<count>{});
    if (!st) return st;
    if (n.items.size() > count) return too_many_elements(cx, n, count);
    return {};
  }

  return invalid_type(cx, n, struct_expectation(name));
}

template <class T>
Status read_into(Node& n, T& out, const ReadCtx& cx) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (n.kind != Node::Kind::String) return invalid_type(cx, n, "a string");
    out = std::move(n.text);
    return {};
  } else if constexpr (std::is_same_v<T, json>) {
    out = node_to_json(n);
    return {};
  } else if constexpr (is_optional<T>::value) {
    if (n.kind == Node::Kind::Null) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    auto st = read_into(n, inner, cx);
    if (!st) return st;
    out = std::move(inner);
    return {};
  } else if constexpr (is_vector<T>::value) {
    if (n.kind != Node::Kind::Array) return invalid_type(cx, n, "a sequence");
    T list;
    list.reserve(n.items.size());
    for (Node& item : n.items) {
      typename T::value_type v{};
      auto st = read_into(item, v, cx);
      if (!st) return st;
      list.push_back(std::move(v));
    }
    out = std::move(list);
    return {};
  } else if constexpr (is_string_map<T>::value) {
    if (n.kind != Node::Kind::Object) return invalid_type(cx, n, "a map");
    T map;
    for (Member& m : n.members) {
      typename T::mapped_type v{};
      auto st = read_into(m.value, v, cx);
      if (!st) return st;
      map.insert_or_assign(std::move(m.key), std::move(v));  // a repeated key: the later value wins
    }
    out = std::move(map);
    return {};
  } else if constexpr (Record<T>) {
    return read_record(n, out, cx);
  } else {
    return read_scalar(n, out, cx);
  }
}

template <class T>
void write_into(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, json> || std::is_same_v<T, ordered_json>) {
    w.value(v);
  } else if constexpr (is_optional<T>::value) {
    if (v)
      write_into(w, *v);
    else
      w.null();
  } else if constexpr (is_vector<T>::value) {
    w.begin_array();
    for (const auto& item : v) write_into(w, item);
    w.end_array();
  } else if constexpr (is_string_map<T>::value) {
    w.begin_object();
    for (const auto& [k, item] : v) {
      w.key(k);
      write_into(w, item);
    }
    w.end_object();
  } else if constexpr (Record<T>) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          ((w.key(f.key), write_into(w, v.*(f.member))), ...);
        },
        RecordInfo<T>::fields);
    w.end_object();
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.real(static_cast<double>(v));
  } else if constexpr (std::is_unsigned_v<T>) {
    w.unsigned_integer(v);
  } else {
    static_assert(std::is_integral_v<T>, "no JSON form for this member type");
    w.integer(v);
  }
}

template <class T>
ordered_json to_value_impl(const T& v) {
  if constexpr (std::is_same_v<T, json>) {
    return ordered_json(v);  // a sorted json object converts with its keys in sorted order
  } else if constexpr (is_optional<T>::value) {
    return v ? to_value_impl(*v) : ordered_json(nullptr);
  } else if constexpr (is_vector<T>::value) {
    ordered_json a = ordered_json::array();
    for (const auto& item : v) a.push_back(to_value_impl(item));
    return a;
  } else if constexpr (is_string_map<T>::value) {
    ordered_json o = ordered_json::object();
    for (const auto& [k, item] : v) o[k] = to_value_impl(item);
    return o;
  } else if constexpr (Record<T>) {
    ordered_json o = ordered_json::object();
    std::apply([&](const auto&... f) { ((o[std::string(f.key)] = to_value_impl(v.*(f.member))), ...); },
               RecordInfo<T>::fields);
    return o;
  } else {
    return ordered_json(v);
  }
}

}  // namespace detail

// Reads a T (a record, a list of records, ...) from a whole JSON text; only white space may
// follow the value. Errors carry the position. `max_values` bounds a text from a peer.
template <class T>
Result<T> read_json(std::string_view text, std::size_t max_values = kUnboundedValues) {
  ORLO_TRY(Node root, parse_document(text, max_values));
  T out{};
  ReadCtx cx{true};
  auto st = detail::read_into(root, out, cx);
  if (!st) return std::move(st).take_error();
  return out;
}

// Reads a T from an already-parsed value, under the same rules (errors without position).
template <class T>
Result<T> read_value(const json& v) {
  Node root = node_from_value(v);
  T out{};
  ReadCtx cx{false};
  auto st = detail::read_into(root, out, cx);
  if (!st) return std::move(st).take_error();
  return out;
}

// Writes every member in declaration order; an empty indent unit gives the compact form.
template <class T>
std::string write_json(const T& v, std::string indent_unit = {}) {
  Writer w(std::move(indent_unit));
  detail::write_into(w, v);
  return w.take();
}

// Writes into a writer that is in the middle of a larger document (keeps its indentation).
template <class T>
void write_json_to(Writer& w, const T& v) {
  detail::write_into(w, v);
}

// The record as a JSON value that keeps the declared member order, for command answers.
template <class T>
ordered_json to_ordered_value(const T& v) {
  return detail::to_value_impl(v);
}

}  // namespace orlo::records
