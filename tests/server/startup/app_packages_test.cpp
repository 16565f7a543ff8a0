// The app packages as the server runs them: a quarantine by the registry reaches the UI as one event.
#include "server/startup/app_packages.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace vexo::server {
namespace {

TEST(AppPackagesTest, ARegistryQuarantineIsPublishedToTheUi) {
  test::TempDir data;
  auto hub = std::make_shared<ClientHub>(64);
  auto receiver = hub->subscribe();
  auto registry =
      std::make_shared<pakt::AppRegistry>(pakt::AppRegistry::options_for(data.path(), "http://127.0.0.1:9"));
  {
    const AppPackages packages(registry, hub);
    const auto dir = data.path() / "vexo" / "tools" / "pdf";
    std::filesystem::create_directories(dir);
    registry->quarantine("pdf", dir, "revoked by Corvanet");
  }
  std::vector<std::pair<std::string, nlohmann::json>> quarantines;
  while (auto event = receiver.try_next()) {
    if ((*event)->type == "tool_quarantined") quarantines.emplace_back((*event)->type, (*event)->data);
  }
  ASSERT_EQ(quarantines.size(), 1u);
  EXPECT_EQ(quarantines[0].second, nlohmann::json({{"toolId", "pdf"}, {"reason", "revoked by Corvanet"}}));
}

}  // namespace
}  // namespace vexo::server
