#pragma once
// The credential-store entry that may hold the master key as text (service "vexo", account
// "master-encryption-key"), and the start-up sequence that settles the master key.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::auth::keyring {

inline constexpr std::string_view kService = "vexo";
inline constexpr std::string_view kAccount = "master-encryption-key";

// The entry's password, or nothing (no entry, or the store failed: logged at DEBUG or WARN).
std::optional<std::string> get_master_key();
// True when the entry opens and reading it yields a password or the no-entry outcome.
bool read_entry();
// Sets the entry's password; errors "keyring entry error: ..." or "keyring set error: ...".
std::expected<void, std::string> store_master_key(std::string_view key);

using MasterKey = std::array<std::uint8_t, 32>;
// Where the key comes from when the store has none (the stored-credential key source).
using KeySource = std::function<MasterKey()>;

// The start-up sequence: the stored key (64 hex characters decode to the bytes, any other text is hashed
// with SHA-256), else the fallback source's key, which is then stored when the store can keep it. Never
// fails. The caller hands the result to the credential key cell and the integration credentials.
MasterKey resolve_master_key(const KeySource& fallback);

}  // namespace vexo::auth::keyring
