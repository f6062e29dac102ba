#pragma once
// A client, its web sites grouped by product and its product catalogue: the strict forms
// kept in the cache's text columns, the lenient builders for the web service's answers,
// and the interface form.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/record_io.hpp"

namespace orlo::records {

struct Site {
  std::string domain;
  std::string name;
  bool operator==(const Site&) const = default;
};

// Product key to that product's sites. Written in the map's own order.
using SitesByProduct = std::map<std::string, std::vector<Site>>;

struct ProductCatalogItem {
  std::string slug;
  std::string name;
  std::string description;
  std::string color = "#888";
  bool subscribed = false;
  std::string tier_name;
  std::int32_t tier_level = 0;
  std::string pricing_url;
  bool operator==(const ProductCatalogItem&) const = default;
};

struct Client {
  std::string id;
  std::string name;
  std::string domain;
  std::string plan;
  std::vector<std::string> products;
  std::string status;
  SitesByProduct sites_by_product;
  std::vector<ProductCatalogItem> product_catalog;
  bool operator==(const Client&) const = default;
};

template <>
struct RecordInfo<Site> {
  static constexpr std::string_view name = "Site";
  static constexpr auto fields = std::make_tuple(field("domain", &Site::domain), field("name", &Site::name));
};

template <>
struct RecordInfo<ProductCatalogItem> {
  static constexpr std::string_view name = "ProductCatalogItem";
  static constexpr auto fields = std::make_tuple(
      field("slug", &ProductCatalogItem::slug), field("name", &ProductCatalogItem::name),
      field("description", &ProductCatalogItem::description), field("color", &ProductCatalogItem::color),
      field("subscribed", &ProductCatalogItem::subscribed), field("tier_name", &ProductCatalogItem::tier_name),
      field("tier_level", &ProductCatalogItem::tier_level), field("pricing_url", &ProductCatalogItem::pricing_url));
};

template <>
struct RecordInfo<Client> {
  static constexpr std::string_view name = "Client";
  static constexpr auto fields = std::make_tuple(
      field("id", &Client::id), field("name", &Client::name), field("domain", &Client::domain),
      field("plan", &Client::plan), field("products", &Client::products), field("status", &Client::status),
      field("sites_by_product", &Client::sites_by_product), field("product_catalog", &Client::product_catalog));
};

// Strict readers of the cache's text columns (the whole text; errors carry the position).
Result<SitesByProduct> parse_sites_by_product(std::string_view text);
Result<std::vector<ProductCatalogItem>> parse_product_catalog(std::string_view text);
// A list of texts (a client's products).
Result<std::vector<std::string>> parse_text_list(std::string_view text);

// Compact writers.
std::string serialize_sites_by_product(const SitesByProduct& sites);
std::string serialize_product_catalog(const std::vector<ProductCatalogItem>& catalog);
// The interface form of a client, members in declared order.
ordered_json serialize_client(const Client& client);
std::string serialize_client_text(const Client& client);

// Lenient builders from the web service's answers: a member of the wrong type counts as
// absent, defaults fill what is absent, entries that cannot be built are left out.
std::optional<Client> client_from_json(const json& element);
SitesByProduct sites_by_product_from_json(const json* value);
std::optional<Site> site_from_json(const json& value);
std::vector<ProductCatalogItem> product_catalog_from_json(const json* value);
std::optional<ProductCatalogItem> catalog_item_from_json(const json& value);

}  // namespace orlo::records
