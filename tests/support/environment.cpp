// Process-wide test set-up: no test may reach the network, so every outside origin points at
// a closed local port unless a test redirects it to its own server.
#include <gtest/gtest.h>

#include "util/build_config.hpp"

namespace {

class NoNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    auto& cfg = orlo::build_config();
    cfg.service_origin = "http://127.0.0.1:9";
    cfg.cdn_origin = "http://127.0.0.1:9";
    cfg.update_endpoint = "http://127.0.0.1:9/orlo-desktop/{{target}}/{{current_version}}";
    cfg.slack_token_endpoint = "http://127.0.0.1:9/api/oauth.v2.access";
    cfg.ollama_origin = "http://127.0.0.1:9";
    cfg.ollama_installer_url = "http://127.0.0.1:9/install.sh";
  }
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new NoNetwork);

}  // namespace
