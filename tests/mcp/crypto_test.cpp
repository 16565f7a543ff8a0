#include "mcp/crypto.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/random.hpp"
#include "support/temp_dir.hpp"

namespace vexo::mcp::crypto {
namespace {

std::string hex(const Key& key) { return common::hex::encode(key.data(), key.size()); }

TEST(LoadKeyTest, EnvironmentWinsInOrderAndIsHashedVerbatim) {
  test::TempDir dir;
  const std::string sixty_four_hex(64, 'a');
  {
    test::EnvGuard mcp("MCP_ENCRYPTION_KEY", sixty_four_hex);
    test::EnvGuard jwt("JWT_SECRET", "other");
    EXPECT_EQ(load_key(dir.path()), derive_key(sixty_four_hex));  // never decoded as hex
  }
  {
    test::EnvGuard mcp("MCP_ENCRYPTION_KEY", "");
    test::EnvGuard jwt("JWT_SECRET", "other");
    // SHA-256 of the empty input.
    EXPECT_EQ(hex(load_key(dir.path())), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  }
  {
    test::EnvGuard mcp("MCP_ENCRYPTION_KEY", std::nullopt);
    test::EnvGuard jwt("JWT_SECRET", "other");
    EXPECT_EQ(load_key(dir.path()), derive_key("other"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".mcp-key"));
}

TEST(LoadKeyTest, KeyFileIsCreatedOwnerOnlyAndReused) {
  test::EnvGuard mcp("MCP_ENCRYPTION_KEY", std::nullopt);
  test::EnvGuard jwt("JWT_SECRET", std::nullopt);
  test::TempDir dir;
  const auto first = load_key(dir.path());
  EXPECT_EQ(load_key(dir.path()), first);
  EXPECT_EQ(dir.read(".mcp-key").size(), 32u);
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / ".mcp-key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(LoadKeyTest, KeyFileOfWrongLengthIsReplaced) {
  test::EnvGuard mcp("MCP_ENCRYPTION_KEY", std::nullopt);
  test::EnvGuard jwt("JWT_SECRET", std::nullopt);
  for (std::size_t size : {31u, 33u}) {
    test::TempDir dir;
    dir.write(".mcp-key", std::string(size, 'k'));
    const auto key = load_key(dir.path());
    EXPECT_EQ(dir.read(".mcp-key"), std::string(reinterpret_cast<const char*>(key.data()), 32));
  }
}

}  // namespace
}  // namespace vexo::mcp::crypto
