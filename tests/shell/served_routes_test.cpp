// The executable's handler tables against the route table: no route of the shipped server is left without its
// handler (it would answer 501 "not implemented").
#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "server/http/route_table.hpp"
#include "shell/server_thread.hpp"

namespace vexo::shell {
namespace {

TEST(ServedRoutesTest, EveryApiAndOuterRouteHasAHandler) {
  const std::stop_source stop;
  const auto api = api_handlers(stop.get_token());
  const auto sockets = ws_handlers();
  const auto served = [&](std::string_view handler) { return api.contains(handler) || sockets.contains(handler); };

  std::vector<std::string> missing;
  for (const auto& route : server::api_routes()) {
    if (!served(route.handler)) missing.push_back(std::string(route.path) + " " + std::string(route.handler));
  }
  for (const auto& route : server::outer_routes()) {
    // Health and server information are answered by the pipeline itself.
    if (route.handler == "server::health" || route.handler == "server::server_json") continue;
    if (!served(route.handler)) missing.push_back(std::string(route.path) + " " + std::string(route.handler));
  }
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

}  // namespace
}  // namespace vexo::shell
