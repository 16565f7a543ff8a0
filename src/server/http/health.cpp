/*
 * Builds two small JSON answers, reading the PORT environment variable for the second.
 */
#include "server/http/health.hpp"

#include <nlohmann/json.hpp>

#include "platform/env.hpp"

namespace vexo::server {

middleware::Answer health() {
  nlohmann::ordered_json body;
  body["status"] = "ok";
  body["version"] = kAppVersion;
  return {200, "application/json", {}, body.dump()};
}

middleware::Answer server_json() {
  const auto port = platform::env::var("PORT");
  nlohmann::json body;  // sorted keys: host, port, version
  body["host"] = "localhost";
  // The text is not parsed as a number: PORT=abc would be reported as "abc".
  body["port"] = port ? *port : std::string(kDefaultPortText);
  body["version"] = kAppVersion;
  return {200, "application/json", {}, body.dump()};
}

}  // namespace vexo::server
