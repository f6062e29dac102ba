#include "records/clients.hpp"

#include "records/lenient.hpp"

namespace orlo::records {

Result<SitesByProduct> parse_sites_by_product(std::string_view text) { return read_json<SitesByProduct>(text); }

Result<std::vector<ProductCatalogItem>> parse_product_catalog(std::string_view text) {
  return read_json<std::vector<ProductCatalogItem>>(text);
}

std::string serialize_sites_by_product(const SitesByProduct& sites) { return write_json(sites); }

std::string serialize_product_catalog(const std::vector<ProductCatalogItem>& catalog) { return write_json(catalog); }

ordered_json serialize_client(const Client& client) { return to_ordered_value(client); }

std::string serialize_client_text(const Client& client) { return write_json(client); }

std::optional<Client> client_from_json(const json& element) {
  const json* c = lenient::member(element, "client");
  if (!c || !c->is_object()) return std::nullopt;
  auto id = lenient::text(*c, "id");
  auto name = lenient::text(*c, "name");
  if (!id || !name) return std::nullopt;

  Client out;
  out.id = std::move(*id);
  out.name = std::move(*name);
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

SitesByProduct sites_by_product_from_json(const json* value) {
  SitesByProduct out;
  if (!value || !value->is_object()) return out;
  for (const auto& [product, list] : value->items()) {
    if (!list.is_array()) continue;
    std::vector<Site> sites;
    for (const json& s : list)
      if (auto site = site_from_json(s)) sites.push_back(std::move(*site));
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
  if (const json* s = lenient::member(value, "subscribed"); s && s->is_boolean()) item.subscribed = s->get<bool>();
  item.tier_name = lenient::text_or(value, "tier_name", "");
  item.tier_level = lenient::low_i32_or_zero(value, "tier_level");
  item.pricing_url = lenient::text_or(value, "pricing_url", "");
  return item;
}

}  // namespace orlo::records
