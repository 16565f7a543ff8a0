#pragma once
// The process-wide credential key cell: filled once at start-up with the master key, never replaced.
#include <array>
#include <cstdint>
#include <optional>

namespace vexo::auth::credential {

using Key = std::array<std::uint8_t, 32>;

// Fills the cell when it is empty; a later call keeps the first key and logs DEBUG
// "credential encryptor already initialized".
void init_encryptor(const Key& key);
// The key held by the cell, once filled.
std::optional<Key> encryptor_key();

}  // namespace vexo::auth::credential
