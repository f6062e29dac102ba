/*
 * Checks how cloud provider settings are saved, listed and resolved, which provider is taken when
 * none was chosen, how a chat without a key is refused, and how one message is written for the two
 * protocols. The fixture runs commands through the dispatcher against a test app and an in-memory
 * keystore. API keys live in the keystore under "cloud.<id>.api_key", while models and URLs live
 * in the app's settings, so a save can change one store and leave the other alone. The message
 * test at the end needs neither.
 */
#include <gtest/gtest.h>

#include "cloud/message.hpp"
#include "cloud/providers.hpp"
#include "core/dispatch.hpp"
#include "db/keystore.hpp"
#include "db/settings.hpp"
#include "support/invoke.hpp"
#include "support/test_app.hpp"
#include "util/build_config.hpp"

namespace orlo::cloud {
namespace {

using json = nlohmann::json;

class CloudProviders : public ::testing::Test {
 protected:
  // The memory backend has to be chosen first, or the deletes would reach the machine's real
  // keystore. They clear the ids these tests store keys for, so no test depends on what another
  // left behind.
  void SetUp() override {
    db::keystore_force_backend(db::KeystoreBackend::Memory);
    for (const char* id : {"anthropic", "openai", "gemini", "custom", "acme"}) db::keystore_delete(std::string("cloud.") + id + ".api_key");
  }
  void TearDown() override { db::keystore_force_backend(std::nullopt); }

  // The command through the dispatcher, as the page calls it: ok and the answer.
  std::pair<bool, json> call(const std::string& command, json args = json::object()) {
    // The reply is recorded in a shared object and read only after wait() returns, since it need
    // not be there when invoke_handler comes back.
    auto rec = std::make_shared<testing::RecordedReply>();
    auto inv = testing::make_invocation(command, std::move(args), rec, app);
    EXPECT_TRUE(core::invoke_handler(inv));
    EXPECT_TRUE(rec->wait());
    return {*rec->ok, rec->value};
  }
  // Always sends a key, and an empty one means removal. Tests that leave the key out or send null
  // build their arguments by hand.
  json saved(std::string provider, std::string key, std::string model, std::string url) {
    return {{"providerId", provider}, {"apiKey", key}, {"model", model}, {"baseUrl", url}};
  }

  // Declared before the app, so the directory exists when the app is built and is removed only
  // after the app member is destroyed.
  testing::TempDir dir;
  std::shared_ptr<shell::App> app = testing::make_test_app(dir);
};

// One app goes through all the steps, and each save builds on what the earlier ones left.
TEST_F(CloudProviders, SavedValuesAreListedAndResolved) {
  EXPECT_EQ(call("get_cloud_providers").second, json::parse(R"([
      {"configured":false,"id":"anthropic","model":""},{"configured":false,"id":"openai","model":""},
      {"configured":false,"id":"gemini","model":""},{"configured":false,"id":"custom","model":""}])"));

  ASSERT_TRUE(call("save_cloud_provider", saved("openai", "sk-1", "gpt-4o", "")).first);
  // One save writes to both stores: the key to the keystore, the model and the URL to the
  // settings.
  EXPECT_EQ(db::keystore_get("cloud.openai.api_key"), "sk-1");
  EXPECT_EQ(db::get_setting(*app, "cloud_openai_model"), "gpt-4o");
  EXPECT_EQ(db::get_setting(*app, "cloud_openai_base_url"), "");
  EXPECT_EQ(call("get_cloud_providers").second[1], (json{{"id", "openai"}, {"configured", true}, {"model", "gpt-4o"}}));
  EXPECT_EQ(resolve_cloud_provider(*app, "openai"), (CloudProvider{"openai", "openai", "", "gpt-4o"}));

  // A save with an empty key removes the stored key, and still writes the model and the URL.
  ASSERT_TRUE(call("save_cloud_provider", saved("openai", "", "", "https://llm.example/v1/chat")).first);
  EXPECT_EQ(get_cloud_api_key("openai"), std::nullopt);
  // The stored model is empty, so resolving fills in gpt-4.1, while the saved URL is taken as it
  // is.
  EXPECT_EQ(resolve_cloud_provider(*app, "openai"),
            (CloudProvider{"openai", "openai", "https://llm.example/v1/chat", "gpt-4.1"}));
  EXPECT_EQ(call("get_cloud_providers").second[1], (json{{"id", "openai"}, {"configured", false}, {"model", ""}}))
      << "the key is gone and the default model is not listed";
  ASSERT_TRUE(call("save_cloud_provider", saved("gemini", "", "", "")).first) << "nothing to remove is no failure";

  // A save without a key, or with a null one, changes the model and keeps the stored key.
  ASSERT_TRUE(call("save_cloud_provider", saved("openai", "sk-2", "gpt-4o", "")).first);
  // A missing key and an empty key differ: "" would remove sk-2 here, while leaving the field out
  // keeps it.
  ASSERT_TRUE(call("save_cloud_provider", {{"providerId", "openai"}, {"model", "o3"}, {"baseUrl", ""}}).first);
  EXPECT_EQ(get_cloud_api_key("openai"), "sk-2");
  ASSERT_TRUE(
      call("save_cloud_provider", {{"providerId", "openai"}, {"apiKey", nullptr}, {"model", "o4"}, {"baseUrl", ""}}).first);
  EXPECT_EQ(get_cloud_api_key("openai"), "sk-2");
  EXPECT_EQ(call("get_cloud_providers").second[1], (json{{"id", "openai"}, {"configured", true}, {"model", "o4"}}));

  ASSERT_TRUE(call("save_cloud_provider", saved("anthropic", "sk-ant", "", "https://elsewhere.example")).first);
  // The URL is stored for anthropic like for the others, but resolving ignores it and takes the
  // endpoint from the build configuration.
  EXPECT_EQ(db::get_setting(*app, "cloud_anthropic_base_url"), "https://elsewhere.example");
  EXPECT_EQ(resolve_cloud_provider(*app, "anthropic"),
            (CloudProvider{"anthropic", "Claude (Anthropic)", build_config().anthropic_messages_url, "claude-sonnet-4-20250514"}));
  // Ids are case-sensitive. "Anthropic" counts as an unknown id, so it gets its own id as the
  // name, no URL and the general default model, even though "anthropic" has saved values.
  EXPECT_EQ(resolve_cloud_provider(*app, "Anthropic"), (CloudProvider{"Anthropic", "Anthropic", "", "gpt-4.1"}));

  // An id outside the known four can be saved and its key read back, but the list still shows four
  // entries.
  ASSERT_TRUE(call("save_cloud_provider", saved("acme", "k", "m", "u")).first);
  EXPECT_EQ(get_cloud_api_key("acme"), "k");
  EXPECT_EQ(call("get_cloud_providers").second.size(), 4u);

  // A key may be a string, null or absent. A number is refused, and the error names the argument.
  auto missing = call("save_cloud_provider", {{"providerId", "openai"}, {"apiKey", 5}, {"model", ""}, {"baseUrl", ""}});
  EXPECT_FALSE(missing.first);
  EXPECT_TRUE(missing.second.get<std::string>().starts_with("invalid args `apiKey`")) << missing.second;
}

// Which provider a turn takes when nobody chose one: the chat page's rule for a cloud message.
TEST_F(CloudProviders, AnUnchosenProviderIsAnthropicWithAKeyElseTheFirstKeyedOne) {
  // Each row lists the ids given a key and the expected results of two lookups:
  // keyed_cloud_provider(), which looks only at keys, and background_cloud_provider(), which also
  // reads the setting.
  struct Case {
    std::vector<std::string> keyed;
    std::string setting;  // `cloud_provider`; empty: left as it was (never set before the last case)
    std::optional<std::string> keyed_provider;
    std::string background;
  };
  // The order of preference is fixed and does not follow the order of saving: custom and gemini
  // give gemini, and adding anthropic to any set makes it win. A key for acme counts as none. In
  // the last row the setting picks gemini for background use although only openai has a key. With
  // neither setting nor usable key, background use falls back to anthropic.
  const std::vector<Case> cases = {
      {{}, "", std::nullopt, "anthropic"},
      {{"openai"}, "", "openai", "openai"},
      {{"custom", "gemini"}, "", "gemini", "gemini"},
      {{"custom", "openai", "anthropic"}, "", "anthropic", "anthropic"},
      {{"acme"}, "", std::nullopt, "anthropic"},
      {{"openai"}, "gemini", "openai", "gemini"},
  };
  for (const Case& c : cases) {
    // The keystore is shared by all rows, so the keys of the row before have to go first.
    for (const char* id : {"anthropic", "openai", "gemini", "custom", "acme"})
      db::keystore_delete(std::string("cloud.") + id + ".api_key");
    for (const auto& id : c.keyed) ASSERT_TRUE(db::keystore_set("cloud." + id + ".api_key", "k"));
    // Once written the setting stays for every later row, so a row that expects it unset has to
    // come before the first one that sets it.
    if (!c.setting.empty()) {
      ASSERT_TRUE(db::set_setting(*app, "cloud_provider", c.setting));
    }
    const std::string name = ::testing::PrintToString(c.keyed) + " setting=" + c.setting;
    EXPECT_EQ(keyed_cloud_provider(), c.keyed_provider) << name;
    EXPECT_EQ(background_cloud_provider(*app), c.background) << name;
  }
}

TEST_F(CloudProviders, ChatWithoutAKeyFailsBeforeAnything) {
  // Every argument is valid here, attachment included, so the missing key is the only thing left
  // to fail on.
  auto reply = call("chat_cloud", {{"message", "hi"}, {"conversationId", "c"}, {"history", json::array({{{"role", "user"}, {"content", "x"}}})},
                                   {"providerId", "openai"}, {"siteDomain", ""}, {"siteProducts", json::array()},
                                   {"attachments", json::array({{{"type", "image"}, {"name", "a"}, {"media_type", "image/png"}, {"data", "AA=="}}})}});
  EXPECT_EQ(reply, (std::pair<bool, json>{false, "No API key configured for OpenAI. Go to Settings → Cloud LLM to add your key."}));
  // The message uses a display name for known providers, and a general phrase for the custom one
  // and for ids it does not know.
  const std::pair<const char*, const char*> named[] = {
      {"anthropic", "Claude (Anthropic)"}, {"gemini", "Gemini (Google)"}, {"custom", "the custom provider"}, {"acme", "this provider"}};
  for (const auto& [id, label] : named) {
    db::keystore_delete(std::string("cloud.") + id + ".api_key");
    // There is no attachments field in this call, and it still gets as far as the key check, so
    // the field is optional.
    auto r = call("chat_cloud", {{"message", "hi"}, {"conversationId", "c"}, {"history", json::array()}, {"providerId", id},
                                 {"siteDomain", ""}, {"siteProducts", json::array()}});
    EXPECT_EQ(r.second, std::string("No API key configured for ") + label + ". Go to Settings → Cloud LLM to add your key.") << id;
  }
  // The attachment lacks its media_type. No key is stored either, yet the argument error is the
  // one reported, so arguments are read before the key is looked up.
  auto bad = call("chat_cloud", {{"message", "hi"}, {"conversationId", "c"}, {"history", json::array()}, {"providerId", "openai"},
                                 {"siteDomain", ""}, {"siteProducts", json::array()},
                                 {"attachments", json::array({{{"type", "image"}, {"name", "a"}, {"data", "AA=="}}})}});
  EXPECT_FALSE(bad.first);
  EXPECT_TRUE(bad.second.get<std::string>().starts_with("invalid args `attachments`")) << bad.second;
}

TEST(CloudMessage, ProtocolFormsOfOneMessage) {
  const Attachment png{"image", "a.png", "image/png", "AAA"};
  const Attachment jpg{"image", "b.jpg", "image/jpeg", "BBB"};
  const Attachment file{"file", "c.pdf", "application/pdf", "CCC"};
  // The Anthropic form is optional because that protocol carries the system prompt outside the
  // message list; a system message therefore gives no value there.
  struct Case {
    CloudChatMessage message;
    std::optional<json> anthropic;
    json openai;
  };
  // Without attachments the content stays a plain string, even an empty one. With attachments it
  // becomes an array: images first in their given order, then the text, which is left out when
  // empty. A file that is no image adds no block, so the last row ends with an empty array and not
  // an empty string.
  const std::vector<Case> cases = {
      {{"system", "sys", {}}, std::nullopt, {{"role", "system"}, {"content", "sys"}}},
      {{"user", "", {}}, json{{"role", "user"}, {"content", ""}}, {{"role", "user"}, {"content", ""}}},
      {{"user", "compare these", {png, jpg}},
       json::parse(R"({"role":"user","content":[
           {"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAA"}},
           {"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"BBB"}},
           {"type":"text","text":"compare these"}]})"),
       json::parse(R"({"role":"user","content":[
           {"type":"image_url","image_url":{"url":"data:image/png;base64,AAA"}},
           {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,BBB"}},
           {"type":"text","text":"compare these"}]})")},
      {{"user", "", {png}}, json::parse(R"({"role":"user","content":[
           {"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAA"}}]})"),
       json::parse(R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AAA"}}]})")},
      {{"user", "", {file}}, json{{"role", "user"}, {"content", json::array()}}, {{"role", "user"}, {"content", json::array()}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_anthropic_message(c.message), c.anthropic) << c.message.content;
    EXPECT_EQ(to_openai_message(c.message), c.openai) << c.message.content;
  }
  // Attachments are accepted in two forms: an array in the order type, name, media type, data, or
  // an object with named fields. The unknown field "extra" is ignored.
  auto read = read_attachments(json::parse(R"([["image","a.png","image/png","AAA"],
      {"type":"image","name":"b.jpg","media_type":"image/jpeg","data":"BBB","extra":1}])"));
  ASSERT_TRUE(read) << read.error();
  // Both forms give equal values, and the order of the list is kept.
  EXPECT_EQ(*read, (std::vector<Attachment>{png, jpg}));
}

}  // namespace
}  // namespace orlo::cloud
