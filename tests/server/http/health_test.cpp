/*
 * Compares the exact JSON text of two small answers, the health status and the server's host and
 * port, the second of which follows the PORT environment variable as it stands at each call.
 */
#include "server/http/health.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vexo::server {
namespace {

TEST(HealthTest, AnswersStatusAndVersionCompactly) {
  const auto answer = health();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.body, R"({"status":"ok","version":"0.2.1"})");
}

TEST(ServerJsonTest, ReportsPortAsTheTextOfTheEnvironmentVariableOnEveryCall) {
  struct Case {
    std::optional<std::string> port;
    const char* body;
  };
  // The port is a JSON string and is not checked for being a number: an empty value stays empty
  // and quotes are escaped. An unset variable, or one that is not UTF-8, falls back to 27895.
  const Case cases[] = {
      {std::nullopt, R"({"host":"localhost","port":"27895","version":"0.2.1"})"},
      {"8080", R"({"host":"localhost","port":"8080","version":"0.2.1"})"},
      {"", R"({"host":"localhost","port":"","version":"0.2.1"})"},
      {"abc \"x\"", R"({"host":"localhost","port":"abc \"x\"","version":"0.2.1"})"},
      {"\xff", R"({"host":"localhost","port":"27895","version":"0.2.1"})"},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port.value_or("<unset>"));
    const test::EnvGuard guard("PORT", c.port);
    const auto answer = server_json();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, "application/json");
    EXPECT_EQ(answer.body, c.body);
  }
}

}  // namespace
}  // namespace vexo::server
