// The local files routes of the running application with paths that hold a NUL byte: the system would read
// such a path only up to the NUL, so it names another folder or file than it shows and is refused as not found.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "e2e/running_app.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

TEST(FilesE2e, APathHoldingANulByteIsNotFoundWhereItsCutFormExists) {
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << app.output_tail();
  const std::string token = app.access_token("user-files");
  TempDir dir;
  dir.write("inside.txt", "x");
  std::filesystem::create_directories(app.data_dir() / "files");
  std::ofstream(app.data_dir() / "files" / "a") << "served";

  const auto listed = app.api_call("POST", "/files/browse", token, Json{{"path", dir.path().string()}}.dump());
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->head.status, 200) << listed->body;

  const std::string cut = dir.path().string() + std::string(1, '\0') + "/x";
  const auto refused = app.api_call("POST", "/files/browse", token, Json{{"path", cut}}.dump());
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->head.status, 404) << refused->body;
  EXPECT_EQ(refused->body, R"({"error":"not found"})");

  EXPECT_EQ(app.api_get("/files/a", token)->body, "served");
  const auto served = app.api_get("/files/a%00.png", token);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->head.status, 404) << served->body;
}

}  // namespace
}  // namespace vexo::test::e2e
