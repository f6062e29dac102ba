// Every client that carries a credential (a password, a key, a token, a client secret) against
// a service that answers with a redirect to another origin: the redirect is the answer, and
// nothing reaches the other origin.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>

#include "../account/account_fixture.hpp"
#include "account/authorized.hpp"
#include "account/sign_in.hpp"
#include "admin/client.hpp"
#include "cloud/sse_client.hpp"
#include "db/integrations.hpp"
#include "mcp/sse_transport.hpp"
#include "relay/connection.hpp"
#include "relay/url.hpp"
#include "support/http_server.hpp"
#include "voice/elevenlabs_client.hpp"

namespace orlo::testing {
namespace {

class CredentialRedirect : public AccountTest {};

// Opens a relay connection to `base` with `token`; the outcome of the upgrade.
Status open_relay(const std::string& base, const std::string& token) {
  // The token travels inside the URL. An address that does not parse returns its error here,
  // before any connection is tried.
  auto endpoint = relay::parse_relay_url(relay::relay_url(base, token, "device-1"));
  if (!endpoint) return std::move(endpoint).take_error();
  boost::asio::io_context io;
  auto strand = boost::asio::make_strand(io);
  const relay::ConnectLimits limits{std::chrono::seconds(10), std::chrono::seconds(10), 1 << 20};
  // The coroutine takes its arguments by value and captures nothing, so its frame holds its own
  // copies and does not depend on the locals of the caller while it is suspended.
  auto open = [](boost::asio::any_io_executor on, relay::RelayEndpoint at,
                 relay::ConnectLimits bounds) -> boost::asio::awaitable<Status> {
    auto connection = co_await relay::RelayConnection::open(on, at, bounds);
    if (!connection) co_return std::move(connection).take_error();
    (*connection)->close();
    co_return Status{};
  };
  // co_spawn only queues the coroutine. io.run() then runs it on this thread until no work is
  // left, so the future is ready at get(); without the run, get() would wait forever.
  auto opened = boost::asio::co_spawn(strand, open(strand, *endpoint, limits), boost::asio::use_future);
  io.run();
  return opened.get();
}

TEST_F(CredentialRedirect, NoCredentialFollowsARedirectToAnotherOrigin) {
  // Fake credentials, made at run time.
  const std::string secret = std::string("fake-") + "credential-0123456789";
  // Answers 200 to anything, so a client that did follow the redirect would find a working service
  // and leave its request in the list checked below.
  HttpServer elsewhere([](const HttpRequest&) { return HttpResponse{200, "{}"}; });
  // After 301 or 302 many clients turn a POST into a GET, while 307 and 308 keep the method and
  // body, so a secret in a body is put to the test as well as one in a header.
  for (int status : {301, 302, 307, 308}) {
    HttpServer redirecting([&](const HttpRequest& r) {
      HttpResponse moved{status, "", "text/plain"};
      // The target is kept in the new address, so a secret that is part of the URL, as with the
      // tool server's path, would reach the other origin too if the redirect were followed.
      moved.headers.push_back({"Location", elsewhere.origin() + r.target});
      return moved;
    });
    const std::string base = redirecting.origin();
    struct Case {
      const char* client;
      std::function<void()> call;
    };
    const Case cases[] = {
        {"sign-in",
         [&] {
           EXPECT_TRUE(db::set_setting(*app_, "api_base_url", base));
           EXPECT_FALSE(account::auth_login(*app_, "ada@example.com", secret));
         }},
        {"authorised request",
         [&] {
           EXPECT_TRUE(db::set_setting(*app_, "api_base_url", base));
           store_session(secret, secret + "-refresh");
           EXPECT_FALSE(account::authorized_get(*app_, "/api/orlo/clients/"));
         }},
        {"cloud provider",
         [&] {
           cloud::SseRequest req{base + "/v1/messages", {{"x-api-key", secret}}, "{}", "Anthropic request failed", {}};
           auto answer = cloud::post_sse(req, [](std::string_view) { return true; });
           // post_sse hands back the redirect as an answer whose status is no success, so there is
           // a value to check here, where the sign-in above gives an error.
           EXPECT_TRUE(answer && !answer->success());
         }},
        {"admin client",
         [&] {
           EXPECT_TRUE(db::set_setting(*app_, "admin_api_url", base + "/api/orlo/admin"));
           EXPECT_TRUE(db::keystore_set(admin::kApiKeyEntry, secret));
           EXPECT_FALSE(admin::admin_get(*app_, "/tools/"));
         }},
        {"tool server over HTTP", [&] { EXPECT_FALSE(mcp::SseServer::connect(base + "/" + secret, "remote")); }},
        {"speech service",
         [&] {
           build_config().elevenlabs_origin = base;
           EXPECT_FALSE(voice::synthesize_speech(secret, "voice-1", "hello"));
         }},
        {"integration client secret",
         [&] {
           build_config().slack_client_id = "client-1";
           build_config().slack_client_secret = secret;
           build_config().slack_token_endpoint = base + "/api/oauth.v2.access";
           (void)db::slack_oauth_exchange("code-1", "http://127.0.0.1/cb");  // the answer's body, whatever it is
         }},
        {"relay token", [&] { EXPECT_FALSE(open_relay(base, secret)); }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.client) + ", " + std::to_string(status));
      // All clients of one status share this server, so only a count that grows across the call
      // shows that this client sent something. Without it, a client that failed before connecting
      // would pass.
      const auto asked = redirecting.requests().size();
      c.call();
      EXPECT_GT(redirecting.requests().size(), asked) << "the service was never asked";
    }
    // Checked once per status, after all its clients have run; the trace of a single client is
    // gone by then, so the target printed helps to tell which one followed. front() is evaluated
    // only on failure, when the list has an entry.
    EXPECT_TRUE(elsewhere.requests().empty()) << elsewhere.requests().front().target;
  }
}

}  // namespace
}  // namespace orlo::testing
