/*
 * Reads and writes clients, their sites and their product catalogue. Each strict text reader first
 * tries a hand-written scanner for the compact form and, when that gives nothing, starts again
 * from the first character with the full reader. The scanner therefore never reports an error
 * itself; it only declines. The builders for web service answers work on parsed JSON instead and
 * nest: a client builds its site map and catalogue, which build their single entries and leave out
 * the unusable ones.
 */
#include "records/clients.hpp"

#include "records/lenient.hpp"

namespace orlo::records {

namespace {

// The compact form this program writes into the cache, read without building a tree: plain
// ASCII strings, no white space, the declared keys in their order. Anything else (escapes,
// other characters, spacing, other keys, a damaged text) is left to the full reader, which
// also gives the errors.
class Compact {
 public:
  explicit Compact(std::string_view s) : s_(s) {}

  // Consumes `t` only on a full match, so a failed call can be followed by another try at the same
  // place. Near the end substr gives a shorter piece, which simply compares unequal. The cursor
  // never passes the end, as substr would throw there.
  bool lit(std::string_view t) {
    if (s_.substr(i_, t.size()) != t) return false;
    i_ += t.size();
    return true;
  }
  // Reads a quoted string, changing neither `out` nor the cursor on failure.
  bool str(std::string& out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    std::size_t j = i_ + 1;
    for (; j < s_.size() && s_[j] != '"'; ++j) {
      const auto c = static_cast<unsigned char>(s_[j]);
      // Refusing backslashes means the next quote really ends the string and the bytes can be
      // copied without decoding.
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
    }
    if (j >= s_.size()) return false;
    out.assign(s_.data() + i_ + 1, j - i_ - 1);
    i_ = j + 1;
    return true;
  }
  // The return value says whether a literal matched, not which one: reading `false` sets `out` to
  // false and returns true.
  bool boolean(bool& out) {
    if (lit("true")) return out = true, true;
    if (lit("false")) return out = false, true;
    return false;
  }
  // Up to nine digits (always within range), no leading zero.
  bool int32(std::int32_t& out) {
    // The minus sign stays consumed if the digits then fail, so callers must give up the whole
    // fast read.
    const bool negative = lit("-");
    std::size_t j = i_;
    std::int64_t v = 0;
    while (j < s_.size() && j - i_ < 10 && s_[j] >= '0' && s_[j] <= '9') v = v * 10 + (s_[j++] - '0');
    // The loop takes up to ten digits so that a tenth is noticed and refused: 999999999 is read
    // here, while 2147483647 goes to the full reader although it fits.
    const std::size_t digits = j - i_;
    if (digits == 0 || digits > 9 || (digits > 1 && s_[i_] == '0')) return false;
    // The digits would be only part of the number, so 1.5 is not taken as 1.
    if (j < s_.size() && (s_[j] == '.' || s_[j] == 'e' || s_[j] == 'E')) return false;
    out = static_cast<std::int32_t>(negative ? -v : v);
    i_ = j;
    return true;
  }
  bool done() const { return i_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// `[item,item,...]` with `item(p, out)` reading one element.
template <class T, class Item>
std::optional<std::vector<T>> compact_list(std::string_view text, Item item) {
  Compact p(text);
  std::vector<T> out;
  if (!p.lit("[")) return std::nullopt;
  // `[]` ends here without entering the loop. Otherwise an element must follow the bracket and
  // each comma, so `["a",]` is declined.
  if (!p.lit("]")) {
    do {
      T v{};
      if (!item(p, v)) return std::nullopt;
      out.push_back(std::move(v));
    } while (p.lit(","));
    if (!p.lit("]")) return std::nullopt;
  }
  // Text left after the closing bracket also sends the input to the full reader.
  if (!p.done()) return std::nullopt;
  return out;
}

// The && chain runs left to right and stops at the first mismatch. A half-filled record is
// harmless because the caller then discards it.
bool compact_site(Compact& p, Site& s) {
  return p.lit("{\"domain\":") && p.str(s.domain) && p.lit(",\"name\":") && p.str(s.name) && p.lit("}");
}

// Keys and order must match the RecordInfo table of the catalogue item. If they drift apart,
// written text still reads correctly but always takes the slower path.
bool compact_catalog_item(Compact& p, ProductCatalogItem& it) {
  return p.lit("{\"slug\":") && p.str(it.slug) && p.lit(",\"name\":") && p.str(it.name) &&
         p.lit(",\"description\":") && p.str(it.description) && p.lit(",\"color\":") && p.str(it.color) &&
         p.lit(",\"subscribed\":") && p.boolean(it.subscribed) && p.lit(",\"tier_name\":") &&
         p.str(it.tier_name) && p.lit(",\"tier_level\":") && p.int32(it.tier_level) &&
         p.lit(",\"pricing_url\":") && p.str(it.pricing_url) && p.lit("}");
}

// Follows compact_list's pattern twice, an object of products around arrays of sites, and accepts
// `{}` and empty arrays.
std::optional<SitesByProduct> compact_sites_by_product(std::string_view text) {
  Compact p(text);
  SitesByProduct out;
  if (!p.lit("{")) return std::nullopt;
  if (!p.lit("}")) {
    do {
      std::string key;
      if (!p.str(key) || !p.lit(":[")) return std::nullopt;
      std::vector<Site> sites;
      if (!p.lit("]")) {
        do {
          Site s;
          if (!compact_site(p, s)) return std::nullopt;
          sites.push_back(std::move(s));
        } while (p.lit(","));
        if (!p.lit("]")) return std::nullopt;
      }
      // A repeated key is the full reader's to judge.
      if (!out.emplace(std::move(key), std::move(sites)).second) return std::nullopt;
    } while (p.lit(","));
    if (!p.lit("}")) return std::nullopt;
  }
  if (!p.done()) return std::nullopt;
  return out;
}

}  // namespace

// A declined fast read leaves `text` untouched, so the full reader sees all of it and its error
// positions count from the start.
Result<SitesByProduct> parse_sites_by_product(std::string_view text) {
  if (auto fast = compact_sites_by_product(text)) return std::move(*fast);
  return read_json<SitesByProduct>(text);
}

Result<std::vector<ProductCatalogItem>> parse_product_catalog(std::string_view text) {
  if (auto fast = compact_list<ProductCatalogItem>(text, compact_catalog_item)) return std::move(*fast);
  return read_json<std::vector<ProductCatalogItem>>(text);
}

Result<std::vector<std::string>> parse_text_list(std::string_view text) {
  if (auto fast = compact_list<std::string>(text, [](Compact& p, std::string& s) { return p.str(s); }))
    return std::move(*fast);
  return read_json<std::vector<std::string>>(text);
}

std::string serialize_sites_by_product(const SitesByProduct& sites) { return write_json(sites); }

std::string serialize_product_catalog(const std::vector<ProductCatalogItem>& catalog) { return write_json(catalog); }

ordered_json serialize_client(const Client& client) { return to_ordered_value(client); }

std::string serialize_client_text(const Client& client) { return write_json(client); }

// Expects the client under a "client" member of the element. Without text for both id and name
// there is no client; other gaps are filled with defaults.
std::optional<Client> client_from_json(const json& element) {
  const json* c = lenient::member(element, "client");
  if (!c || !c->is_object()) return std::nullopt;
  auto id = lenient::text(*c, "id");
  auto name = lenient::text(*c, "name");
  if (!id || !name) return std::nullopt;

  Client out;
  out.id = std::move(*id);
  out.name = std::move(*name);
  // An empty domain counts as missing: domain "" with slug "acme" gives "acme".
  if (auto d = lenient::text(*c, "domain"); d && !d->empty())
    out.domain = std::move(*d);
  else
    out.domain = lenient::text_or(*c, "slug", "");
  out.plan = lenient::text_or(*c, "plan", "Unknown");
  if (const json* products = lenient::member(*c, "products"); products && products->is_array())
    for (const json& p : *products)
      if (p.is_string()) out.products.push_back(p.get<std::string>());
  out.status = lenient::text_or(*c, "status", "healthy");
  out.sites_by_product = sites_by_product_from_json(lenient::member(*c, "sites_by_product"));
  out.product_catalog = product_catalog_from_json(lenient::member(*c, "product_catalog"));
  return out;
}

// Accepts a null pointer because member lookup gives one for an absent key; the result is then an
// empty map.
SitesByProduct sites_by_product_from_json(const json* value) {
  SitesByProduct out;
  if (!value || !value->is_object()) return out;
  for (const auto& [product, list] : value->items()) {
    if (!list.is_array()) continue;
    std::vector<Site> sites;
    for (const json& s : list)
      if (auto site = site_from_json(s)) sites.push_back(std::move(*site));
    // A product with no usable site gets no entry, whereas the strict reader's fast path keeps a
    // product with an empty array.
    if (!sites.empty()) out.emplace(product, std::move(sites));
  }
  return out;
}

std::optional<Site> site_from_json(const json& value) {
  auto domain = lenient::text(value, "domain");
  auto name = lenient::text(value, "name");
  if (!domain || !name) return std::nullopt;
  return Site{std::move(*domain), std::move(*name)};
}

std::vector<ProductCatalogItem> product_catalog_from_json(const json* value) {
  std::vector<ProductCatalogItem> out;
  if (!value || !value->is_array()) return out;
  for (const json& v : *value)
    if (auto item = catalog_item_from_json(v)) out.push_back(std::move(*item));
  return out;
}

std::optional<ProductCatalogItem> catalog_item_from_json(const json& value) {
  auto slug = lenient::text(value, "slug");
  auto name = lenient::text(value, "name");
  if (!slug || !name) return std::nullopt;
  ProductCatalogItem item;
  item.slug = std::move(*slug);
  item.name = std::move(*name);
  item.description = lenient::text_or(value, "description", "");
  item.color = lenient::text_or(value, "color", "#888");
  // Only a real boolean is taken; 1 or "true" leaves the flag at false.
  if (const json* s = lenient::member(value, "subscribed"); s && s->is_boolean()) item.subscribed = s->get<bool>();
  item.tier_name = lenient::text_or(value, "tier_name", "");
  item.tier_level = lenient::low_i32_or_zero(value, "tier_level");
  item.pricing_url = lenient::text_or(value, "pricing_url", "");
  return item;
}

}  // namespace orlo::records
