#pragma once
// Key material for stored integration credentials (and the master key when the credential store has none).
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vexo::mcp::crypto {

using Key = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes.
Key derive_key(std::string_view bytes);

// The key: SHA-256 of MCP_ENCRYPTION_KEY when set (valid UTF-8, empty counts), else of JWT_SECRET, else the
// 32 raw bytes of <data_dir>/.mcp-key, else 32 new random bytes written there (owner-only). Never fails: a key
// that cannot be written is still used for this run.
Key load_key(const std::filesystem::path& data_dir);

}  // namespace vexo::mcp::crypto
