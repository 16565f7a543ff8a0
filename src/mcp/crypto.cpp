#include "mcp/crypto.hpp"

#include <algorithm>

#include "common/digest.hpp"
#include "common/fs.hpp"
#include "common/random.hpp"
#include "platform/env.hpp"

namespace vexo::mcp::crypto {

Key derive_key(std::string_view bytes) { return common::digest::sha256(bytes); }

Key load_key(const std::filesystem::path& data_dir) {
  for (const char* name : {"MCP_ENCRYPTION_KEY", "JWT_SECRET"}) {
    if (auto value = platform::env::var(name)) return derive_key(*value);
  }
  const auto path = data_dir / ".mcp-key";
  if (auto content = common::fs::read_file(path); content && content->size() == 32) {
    Key key{};
    std::copy(content->begin(), content->end(), key.begin());
    return key;
  }
  const auto fresh = common::random::bytes(32);
  Key key{};
  std::copy(fresh.begin(), fresh.end(), key.begin());
  using std::filesystem::perms;
  // A failed write only means the next run makes another key; this run still has one.
  (void)common::fs::write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                                      perms::owner_read | perms::owner_write);
  return key;
}

}  // namespace vexo::mcp::crypto
