// The readers of a client's cache columns take a shortcut for the compact form the program
// writes; every text must read exactly as the full reader reads it (record or error text).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/clients.hpp"

namespace orlo::records {
namespace {

// Reads each text twice, once with the column's own reader and once with read_json, and requires
// the same verdict and then the same record or error text. No expected values are listed, because
// read_json is the reference. The lists mix real output of the writers with texts that differ from
// it in one small way, where a shortcut could accept too much or report another error.
template <class T>
void expect_same_as_full_reader(const std::vector<std::string>& texts, Result<T> (*read)(std::string_view)) {
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto got = read(text);
    auto want = read_json<T>(text);
    // Must be fatal: the lines below take the value or the error of both results according to want
    // alone.
    ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(want));
    if (want)
      EXPECT_EQ(*got, *want);
    else
      EXPECT_EQ(got.error(), want.error());
  }
}

TEST(ClientColumns, CompactFormsReadAsTheFullReaderReadsThem) {
  const ProductCatalogItem item{"seo", "SEO", "Search visibility", "#0a0", true, "Gold", 2, "https://p.example/seo"};
  // One filled item and one with only defaults, so the list starts from what the writer really
  // produces.
  const std::string written = serialize_product_catalog({item, ProductCatalogItem{}});
  // The near misses include an escaped quote, a non-ASCII letter, swapped and missing members, and
  // numbers: 01 must not pass as 1, and 9999999999 does not fit 32 bits.
  expect_same_as_full_reader<std::vector<ProductCatalogItem>>(
      {written, "[]", " []", "[] ", "[",
       R"([{"slug":"a","name":"b","description":"c","color":"d","subscribed":false,"tier_name":"","tier_level":-7,"pricing_url":""}])",
       R"([{"slug":"a\"q","name":"b","description":"c","color":"d","subscribed":false,"tier_name":"","tier_level":0,"pricing_url":""}])",
       R"([{"slug":"é","name":"b","description":"c","color":"d","subscribed":false,"tier_name":"","tier_level":0,"pricing_url":""}])",
       R"([{"slug":"a","name":"b","description":"c","color":"d","subscribed":false,"tier_name":"","tier_level":01,"pricing_url":""}])",
       R"([{"slug":"a","name":"b","description":"c","color":"d","subscribed":false,"tier_name":"","tier_level":1.5,"pricing_url":""}])",
       R"([{"slug":"a","name":"b","description":"c","color":"d","subscribed":false,"tier_name":"","tier_level":9999999999,"pricing_url":""}])",
       R"([{"name":"b","slug":"a","description":"c","color":"d","subscribed":false,"tier_name":"","tier_level":1,"pricing_url":""}])",
       R"([{"slug":"a","name":"b"}])", "[1]", "{}", ""},
      parse_product_catalog);

  SitesByProduct sites{{"seo", {{"a.example", "Main"}, {"blog.a.example", "Blog"}}}, {"ads", {}}};
  expect_same_as_full_reader<SitesByProduct>(
      {serialize_sites_by_product(sites), "{}", R"({"seo":[{"domain":"a","name":"b"}],"seo":[]})",
       R"({"seo":[{"domain":"a","name":"b"}]} x)", R"({"seo":[{"name":"b","domain":"a"}]})",
       R"({"seo":[{"domain":"a\u0041","name":"b"}]})", R"({"seo":[{"domain":"a"}]})", R"({"seo":[})", "[]"},
      parse_sites_by_product);

  // In these raw strings \n is the two-character JSON escape, not a real line break.
  expect_same_as_full_reader<std::vector<std::string>>(
      {R"(["seo","ads","pipewise"])", "[]", R"([""])", R"(["a\nb"])", R"(["a",])", R"(["a" ])", "[1]", "null"},
      parse_text_list);
}

}  // namespace
}  // namespace orlo::records
