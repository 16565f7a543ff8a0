#include "server/startup/agent_mcp_access.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/fs.hpp"
#include "support/temp_dir.hpp"

namespace vexo::server {
namespace {

namespace fs = std::filesystem;

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Each start writes the file for the bound port; one that would write the same text leaves the file alone (an
// atomic rewrite would give it a new inode), unless its mode is not owner-only.
TEST(AgentMcpConfig, RewrittenOnlyWhenItsTextOrModeDiffers) {
  test::TempDir dir;
  const fs::path file = dir.path() / "agent-mcp.json";
  ASSERT_TRUE(write_agent_mcp_config(dir.path(), 4100, "secret").has_value());
  EXPECT_EQ(common::fs::read_file(file).value_or(""), agent_mcp_config(4100, "secret"));
  const ino_t first = inode_of(file);

  ASSERT_TRUE(write_agent_mcp_config(dir.path(), 4100, "secret").has_value());
  EXPECT_EQ(inode_of(file), first) << "the same text is not written again";

  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(write_agent_mcp_config(dir.path(), 4100, "secret").has_value());
  EXPECT_NE(inode_of(file), first) << "a file others may read is written anew";
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const ino_t second = inode_of(file);
  ASSERT_TRUE(write_agent_mcp_config(dir.path(), 4200, "secret").has_value());
  EXPECT_NE(inode_of(file), second);
  EXPECT_EQ(common::fs::read_file(file).value_or(""), agent_mcp_config(4200, "secret"));
}

}  // namespace
}  // namespace vexo::server
