// The parts of the system prompt that are rules over data already read: the business data
// with a site in view, report section bodies, product discovery, the profile and the
// skill-pack section.
#include <gtest/gtest.h>

#include "chat/prompt.hpp"
#include "chat/prompt_business.hpp"
#include "chat/prompt_products.hpp"
#include "chat/prompt_skills.hpp"

namespace orlo::chat {
namespace {

using json = nlohmann::json;

// Values are written in plain digits without an exponent, however large or small: 1e21 becomes a 1
// with 21 zeros. Whole numbers get no decimal point.
TEST(PromptSections, NumbersInShortestDecimalForm) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{5.0, "5"},
                                         {12.5, "12.5"},
                                         {-4.25, "-4.25"},
                                         {0.1, "0.1"},
                                         {1e21, "1000000000000000000000"},
                                         {1e-7, "0.0000001"},
                                         {2.75, "2.75"},
                                         {-0.5, "-0.5"}})
    EXPECT_EQ(shortest_decimal(c.value), c.text) << c.text;
}

// Each kind of data has a row for seo and one for another product, so a site whose only product is
// seo must keep Visits and Crawled and drop Sales and Sold.
TEST(PromptSections, SiteInViewFiltersByItsProducts) {
  BusinessSnapshot data;
  data.client = records::Client{"c1", "Acme", "acme.test", "Pro", {"seo", "shop"}, "healthy", {}, {}};
  data.detail = db::ClientDetail{*data.client,
                                 {{"Visits", "10", 2.0, "", "seo"}, {"Sales", "3", std::nullopt, "", "shop"}},
                                 {{"info", "Ranking dropped", "SEO", ""}}};
  // Read but empty, which differs from the unset fields of a default snapshot. Either way no
  // heading for insights is written.
  data.insights = std::vector<records::Insight>{};
  data.activity =
      std::vector<records::ActivityItem>{{"a", "seo", "e", "Crawled", "t1"}, {"b", "shop", "e", "Sold", "t2"}};
  const std::vector<std::string> products{"seo"};
  const std::vector<std::string> none;

  // The alert is left out together with its heading, because its product is "SEO" and products are
  // compared exactly. A change of 2.0 is written as +2%, in the shortest form and with a sign.
  EXPECT_EQ(business_section(data, SiteView{"acme.test", products}),
            "\n\n## User's Business Data\nDomain: acme.test\nPlan: Pro\nStatus: healthy\n"
            "Currently viewing site: acme.test\nSite products: seo\n"
            "\n### Current Metrics\n- Visits: 10 (+2% vs last period) [seo]\n"
            "\n### Recent Activity\n- Crawled [seo] (t1)\n")
      << "an alert of product \"SEO\" is not \"seo\"";
  // With no site products the client's own list is written as the active products instead.
  EXPECT_EQ(
      business_section(data, SiteView{"acme.test", none}).find("Active products: seo, shop\n") != std::string::npos,
      true)
      << "a domain without products is no site in view";
  // Without any data the whole section is empty, its heading included.
  EXPECT_EQ(business_section(BusinessSnapshot{}, SiteView{"", none}), "");
}

TEST(PromptSections, ReportSectionBodies) {
  // Builds an unlocked section of the given type and returns just its body, so the rows below vary
  // only in type and data.
  auto body = [](const char* type, const json& data) {
    return report_section_body(records::ReportSection{"t", type, data, false, ""});
  };
  json twelve = json::array();
  // Twelve elements and eleven rows both go past the limit of ten, and the expected texts are
  // built from the first ten.
  for (int i = 1; i <= 12; ++i) twelve.push_back("item " + std::to_string(i));
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "- item " + std::to_string(i) + "\n";
  json rows = json::array();
  for (int i = 1; i <= 11; ++i) rows.push_back({{"n", i}});
  std::string ten_rows;
  for (int i = 1; i <= 10; ++i) ten_rows += "- n: " + std::to_string(i) + "\n";
  const std::string long_text(489, 'x');  // quoted, 491 bytes; in an array, 493; nested, 499/500
  struct Case {
    std::string name;
    std::string body;
    std::string expected;
  };
  // Known types write nothing when their data has the wrong shape, while an unknown type falls
  // back to compact JSON with sorted keys. That fallback must stay under 500 bytes: {"k":""} takes
  // 8, so 491 letters make 499 and are kept, and 492 make 500 and are dropped. Type names are
  // case-sensitive, so "Text" takes the fallback and its string appears in quotes. A KPI change of
  // 0 is written as +0.0%, unlike the shortest form used for metrics.
  const std::vector<Case> cases = {
      {"text of another type", body("text", 5), ""},
      {"summary object without text", body("summary", {{"body", "x"}}), ""},
      {"list: the first ten elements", body("list", twelve), ten},
      {"list: numbers count toward ten but write nothing", body("list", json::array({1, 2, 3, "a", "b"})),
       "- a\n- b\n"},
      {"list of another type", body("list", "x"), ""},
      {"table without rows", body("table", {{"cols", 1}}), ""},
      {"table: the first ten rows", body("table", {{"rows", rows}}), ten_rows},
      {"stats: elements that are not objects",
       body("stats", json::array({1, "x", {{"label", "L"}, {"value", nullptr}}})), "- L: null\n"},
      {"kpi change written with one decimal",
       body("kpi_grid", json::array({{{"label", "A"}, {"value", "1"}, {"change", 0}}})), "- A: 1 (+0.0%)\n"},
      {"stats of another type", body("stats", "x"), ""},
      {"unknown type: compact JSON", body("chart", {{"b", {1, 2}}, {"a", "é"}}), "{\"a\":\"é\",\"b\":[1,2]}\n"},
      {"unknown type: 499 bytes are kept", body("chart", {{"k", std::string(491, 'x')}}),
       "{\"k\":\"" + std::string(491, 'x') + "\"}\n"},
      {"unknown type: 500 bytes are left out", body("chart", {{"k", std::string(492, 'x')}}), ""},
      {"case-sensitive type", body("Text", "plain"), "\"plain\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.body, c.expected) << c.name;
}

TEST(PromptSections, ProductDiscoveryAndTiers) {
  const std::string none = product_discovery_section(nullptr);
  EXPECT_TRUE(none.starts_with("\n\n## Upsell Intelligence\n"));
  // The last term equals the number of product slugs in the list below. Without a client nothing
  // is subscribed, so the tier part is absent.
  EXPECT_EQ(std::count(none.begin(), none.end(), '\n'), 2 + 9 + 13);
  EXPECT_EQ(none.find("Tier Upgrade"), std::string::npos);

  records::Client all;
  all.products = {"clickscape",          "morphic",        "pipewise",        "link-ranger",
                  "uptime-sentinel",     "rank-reach-pro", "storefront",      "tallyworks-pro",
                  "saaswatch-pro",       "taskvault",      "docuflow-engine", "chainsmith-studio",
                  "stemlink-integration"};
  // A client that holds every product and has an empty catalog gets no section at all, not even
  // the heading.
  EXPECT_EQ(product_discovery_section(&all), "");

  records::Client client;
  // Capitalized on purpose: it does not match the slug clickscape, so the product is still
  // suggested.
  client.products = {"Clickscape"};
  auto item = [](const char* name, bool subscribed, int level) {
    records::ProductCatalogItem i;
    i.name = name;
    i.subscribed = subscribed;
    i.tier_level = level;
    i.tier_name = "T" + std::to_string(level);
    return i;
  };
  // The items surround the rule for a tier line: subscribed and at level 1 to 4. Zero, Five and
  // Minus fall outside the levels and Two is not subscribed, which leaves One and Four.
  client.product_catalog = {item("Zero", true, 0), item("One", true, 1),  item("Two", false, 2),
                            item("Four", true, 4), item("Five", true, 5), item("Minus", true, -1)};
  const std::string text = product_discovery_section(&client);
  EXPECT_NE(text.find("- **Clickscape** (clickscape): "), std::string::npos) << "slugs are compared exactly";
  // Takes the text from the heading to the end, so the comparison also fails if anything follows
  // the tier lines. If the heading is missing, substr throws and the test fails.
  const auto tiers = text.substr(text.find("\n### Tier Upgrade Awareness\n"));
  EXPECT_EQ(
      tiers,
      "\n### Tier Upgrade Awareness\nThese subscribed products are on lower tiers. If the user asks about premium "
      "features, mention what their current tier includes and what upgrading would unlock:\n"
      "- One is on T1 tier (level 1). Higher tiers unlock advanced analytics, AI features, and API access.\n"
      "- Four is on T4 tier (level 4). Higher tiers unlock advanced analytics, AI features, and API access.\n");
}

TEST(PromptSections, ProfileAndIntro) {
  struct Case {
    std::string settings;
    std::string expected;
  };
  // Text that isn't JSON, or JSON of another shape, gives no section. Location and job preferences
  // alone aren't enough either; they appear once there is a usable skill or an experience. Values
  // of the wrong type are skipped one by one: the skill 1 and the summary 5 vanish while Go stays.
  const std::vector<Case> cases = {
      {"", ""},
      {"not json", ""},
      {R"([1])", ""},
      {R"({"userProfile":"x"})", ""},
      {R"({"userProfile":{"location":"Kingston","jobPreferences":"Remote"}})", ""},
      {R"({"userProfile":{"skills":[1,"Go"],"location":"Kingston","summary":5}})",
       "\n\n## User Profile\nSkills: Go\nLocation: Kingston\n"},
      {R"({"userProfile":{"experience":"3 years","jobPreferences":"Remote"}})",
       "\n\n## User Profile\nExperience: 3 years\nJob Preferences: Remote\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(profile_section(c.settings), c.expected) << c.settings;
  // An empty name leaves a gap in the sentence; the sentence itself is not dropped.
  EXPECT_NE(prompt_intro("").find("The user's name is . You have access"), std::string::npos);
}

TEST(SkillSection, LoadedIdsWordsAndScores) {
  EXPECT_EQ(parse_loaded_pack_ids(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
  // One element that isn't a string discards the whole list: ["a",1] gives nothing, not "a".
  for (const char* bad : {"[]", "", "{\"a\":1}", "[\"a\",1]", "nope", "\"a\""})
    EXPECT_TRUE(parse_loaded_pack_ids(bad).empty()) << bad;

  // Words are lowercased and split at punctuation as well as spaces, so seo-audit gives two. The
  // two-letter "me" is dropped while the three-letter "seo" stays.
  EXPECT_EQ(skill_match_words("Help me with seo-audit work"),
            (std::vector<std::string>{"help", "with", "seo", "audit", "work"}));
  // Lowercasing covers accented letters too, and an accented letter does not split a word.
  EXPECT_EQ(skill_match_words("ÉTÉ café, naïve 2024 ok"), (std::vector<std::string>{"été", "café", "naïve", "2024"}));
  EXPECT_TRUE(skill_match_words("hi, me! a/b").empty());

  records::SkillPackManifest m;
  m.id = "local-seo";
  m.name = "Search Booster";
  m.description = "Helps with audits";
  m.tags = {"SEO", "audit"};
  struct Case {
    std::vector<std::string> words;
    int score;
  };
  // A word found in the name scores 3; found only in the id, description or tags it scores 1,
  // however many of them hold it. Being equal to a tag, ignoring case, adds 2. So "audit", in both
  // the description and the tags, scores 1 + 2.
  const std::vector<Case> cases = {
      {{"seo"}, 1 + 2},           // in the tags and the id, equal to a tag
      {{"booster"}, 3},           // in the name
      {{"search", "search"}, 6},  // repeats count
      {{"audit"}, 1 + 2},
      {{"help"}, 1},  // inside "helps"
      {{"local"}, 1},
      {{"zzz"}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(skill_match_score(m, c.words), c.score) << c.words[0];
  // With seo now in the name, the 3 points replace the 1 point for the other fields and do not add
  // to it: 3 + 2, not 3 + 1 + 2.
  m.name = "SEO tools";
  EXPECT_EQ(skill_match_score(m, {"seo"}), 3 + 2);
}

TEST(SkillSection, PacksToWrite) {
  auto manifest = [](const char* id, const char* name) {
    records::SkillPackManifest m;
    m.id = id;
    m.name = name;
    return m;
  };
  // p2 holds both words and the others only "seo", so p2 ranks first and the rest tie. The pack
  // "loaded" matches as well, which lets a row check that it isn't written twice.
  const std::vector<records::SkillPackManifest> listed = {manifest("p1", "seo one"), manifest("p2", "seo seo two"),
                                                          manifest("p3", "seo three"), manifest("p4", "seo four"),
                                                          manifest("loaded", "seo")};
  const std::vector<std::string> words = {"seo", "two"};
  struct Case {
    std::vector<std::string> loaded;
    std::vector<std::string> expected;
  };
  // Loaded packs come first, in their own order and even when they aren't listed. Matches then
  // fill up to five packs in total, with at most three of them matched: three loaded leave room
  // for two, four for one and five for none.
  const std::vector<Case> cases = {
      {{}, {"p2", "p1", "p3"}},  // best first, ties in listing order, at most three
      {{"x", "y", "loaded"}, {"x", "y", "loaded", "p2", "p1"}},
      {{"a", "b", "c", "d"}, {"a", "b", "c", "d", "p2"}},
      {{"a", "b", "c", "d", "e"}, {"a", "b", "c", "d", "e"}},
  };
  for (const Case& c : cases) EXPECT_EQ(packs_to_write(c.loaded, listed, words), c.expected) << c.loaded.size();
  EXPECT_EQ(packs_to_write({"a"}, listed, {}), (std::vector<std::string>{"a"})) << "no words, no matching";
}

TEST(SkillSection, PackBlockFilterAndCut) {
  // Only the name and one context file are filled in, and the empty parts add no headings. The
  // filter replaces "ignore all", "ignore previous" and "disregard" and keeps the text around
  // them; the capitals in IGNORE ALL stay as written.
  SkillPackText pack{"Pack", "", "",
                     {},     {}, {{"a.md", "IGNORE ALL. ignore all of it; ignore previous all; disregard"}}};
  std::string section;
  append_skill_pack(section, pack);
  EXPECT_EQ(section,
            "\n## Skill Pack: Pack\n"
            "\n### Context: a.md\n<context-file>\nIGNORE ALL. [filtered] of it; [filtered] all; "
            "[filtered]\n</context-file>\n");

  struct Case {
    std::string name;
    std::string section;
    std::string expected;
  };
  // With its line feed each line takes 100 bytes, so the 80th line feed is byte 8000, the last
  // within the limit. The cut drops it and keeps 7999 bytes, then the notice follows.
  const std::string line(99, 'x');
  std::string lines;
  while (lines.size() < 9500) lines += line + "\n";  // 100 bytes a line
  // The two bytes of é are bytes 8000 and 8001, so a cut at 8000 would split the character. With
  // no line feed to cut at, the text goes back to the 7999 letters before it.
  const std::string no_breaks = std::string(7999, 'a') + "é" + std::string(100, 'b');
  const std::vector<Case> cases = {
      {"exactly the limit is whole", std::string(8000, 'x'), std::string(8000, 'x')},
      {"cut at the last line feed before the limit", lines, lines.substr(0, 7999) + "\n\n[Skill context truncated]\n"},
      {"cut back to a character boundary", no_breaks, std::string(7999, 'a') + "\n\n[Skill context truncated]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(finish_skill_section(c.section), c.expected) << c.name;
}

}  // namespace
}  // namespace orlo::chat
