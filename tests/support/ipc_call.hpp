#pragma once
// One command called on a running program through its loopback host, as the page calls it.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "support/orlo_process.hpp"
#include "util/http.hpp"

namespace orlo::testing {

// {true, the answer} for a 200; otherwise {false, the error text (or the whole body when it has
// none)}, or the transport's error when no answer came.
inline std::pair<bool, nlohmann::json> ipc_call(const std::string& origin, const std::string& token,
                                                const std::string& cmd,
                                                const nlohmann::json& args = nlohmann::json::object(),
                                                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  http::Request req;
  req.method = "POST";
  req.url = origin + "/ipc/" + cmd;
  req.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  req.body = args.dump();
  req.timeout = timeout;
  auto resp = http::send(req);
  if (!resp) return {false, resp.error()};
  nlohmann::json body = nlohmann::json::parse(resp->body);
  if (resp->status == 200) return {true, body};
  return {false, body.value("error", body)};
}

inline std::pair<bool, nlohmann::json> ipc_call(const OrloProcess& proc, const std::string& cmd,
                                                const nlohmann::json& args = nlohmann::json::object(),
                                                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return ipc_call(proc.origin(), proc.token(), cmd, args, timeout);
}

}  // namespace orlo::testing
