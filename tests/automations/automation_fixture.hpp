#pragma once
// The account test application (cache, in-memory credential store, the fake web service as
// base URL) with the states automation runs reach, and helpers for stored automations.
#include "account/account_fixture.hpp"
#include "automations/events.hpp"
#include "mcp/state.hpp"
#include "relay/state.hpp"

namespace orlo::testing {

class AutomationTest : public AccountTest {
 protected:
  using ordered_json = nlohmann::ordered_json;

  void SetUp() override {
    AccountTest::SetUp();
    build_config().automation_action_timeout = std::chrono::milliseconds(3000);
    app_->manage(std::make_shared<mcp::McpState>());
    // A connected relay: creating an incoming webhook starts no relay loop in these tests.
    auto relay = std::make_shared<relay::RelayState>();
    *relay->connected.lock() = true;
    app_->manage(relay);
  }

  // A new automation through `create_automation`; its id.
  std::string create(const json& data) {
    auto [good, value] = call("create_automation", {{"data", data.dump()}});
    EXPECT_TRUE(good) << value.dump();
    return good ? value["id"].get<std::string>() : "";
  }
  json run(const std::string& id) {
    auto [good, value] = call("run_automation", {{"id", id}});
    EXPECT_TRUE(good) << value.dump();
    return json::parse(value.dump());
  }
  static json webhook_action(const std::string& url, json extra = json::object()) {
    extra["url"] = url;
    return {{"type", "webhook"}, {"config", extra}};
  }
  static json schedule(const std::string& interval, const std::string& unit) {
    return {{"type", "schedule"}, {"config", {{"interval", interval}, {"unit", unit}}}};
  }
  json stored(const std::string& id) {
    for (const auto& a : call("get_automations").second)
      if (a["id"] == id) return json::parse(a.dump());
    return nullptr;
  }
  long long runs_of(const std::string& id) { return count("automation_runs", "automation_id = '" + id + "'"); }
};

}  // namespace orlo::testing
