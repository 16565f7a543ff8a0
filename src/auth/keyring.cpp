/*
 * Settles the master key from the credential store, or from a fallback source whose key is then
 * written back as hex text. resolve_master_key drives the rest: it reads the entry, and only when
 * that gives nothing does it call the fallback, probe the store and write. Each step opens its own
 * entry, so no handle is shared between them.
 */
#include "auth/keyring.hpp"

#include <algorithm>

#include "common/digest.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "platform/credential_store.hpp"

namespace vexo::auth::keyring {

namespace {

constexpr const char* kTarget = "vexo_auth::keyring";
// Start-up's own lines keep the server's target, as the rest of start-up does.
constexpr const char* kStartupTarget = "vexo_server";

namespace store = platform::credential_store;

std::expected<std::unique_ptr<store::Entry>, store::StoreError> open_entry() {
  return store::current()->open(kService, kAccount);
}

}  // namespace

std::optional<std::string> get_master_key() {
  auto entry = open_entry();
  if (!entry) {
    VLOG_WARN(kTarget, "failed to create keyring entry", {{"error", entry.error().message()}});
    return std::nullopt;
  }
  auto password = (*entry)->get_password();
  if (password) {
    VLOG_DEBUG(kTarget, "retrieved master key from keyring");
    return *password;
  }
  if (password.error().kind == store::StoreError::Kind::NoEntry) {
    VLOG_DEBUG(kTarget, "no master key in keyring");
  } else {
    VLOG_WARN(kTarget, "failed to read from keyring", {{"error", password.error().message()}});
  }
  return std::nullopt;
}

// A missing entry counts as success here, because the question is whether the store answers, not
// whether it holds a key.
bool read_entry() {
  auto entry = open_entry();
  if (!entry) return false;
  auto password = (*entry)->get_password();
  return password || password.error().kind == store::StoreError::Kind::NoEntry;
}

std::expected<void, std::string> store_master_key(std::string_view key) {
  auto entry = open_entry();
  if (!entry) return std::unexpected("keyring entry error: " + entry.error().message());
  if (auto set = (*entry)->set_password(key); !set) {
    return std::unexpected("keyring set error: " + set.error().message());
  }
  VLOG_DEBUG(kTarget, "stored master key in keyring");
  return {};
}

MasterKey resolve_master_key(const KeySource& fallback) {
  if (auto stored = get_master_key()) {
    // 64 hex characters decode to 32 bytes, which fill MasterKey exactly. Text of 64 characters
    // that fails to decode falls through to the hash below, like text of any other length.
    if (stored->size() == 64) {
      if (auto bytes = common::hex::decode(*stored)) {
        MasterKey key{};
        std::copy(bytes->begin(), bytes->end(), key.begin());
        return key;
      }
    }
    return common::digest::sha256(*stored);
  }

  const MasterKey key = fallback();
  // get_master_key returns nothing both for a missing entry and for a failing store; this probe
  // tells them apart, so a store that cannot be read is not written to.
  if (!read_entry()) return key;
  // A store that forgets everything when the handle closes would make "stored" a false claim; say what
  // really keeps the key instead.
  if (!store::current()->persists()) {
    VLOG_INFO(kStartupTarget, "credential store keeps nothing between runs; master key stays with its source");
    return key;
  }
  if (auto stored = store_master_key(common::hex::encode(key.data(), key.size())); stored) {
    VLOG_INFO(kStartupTarget, "stored master encryption key in OS keyring");
  } else {
    // A failed write is only logged: the fallback's key is still returned.
    VLOG_WARN(kStartupTarget, "failed to store master key in keyring: " + stored.error());
  }
  return key;
}

}  // namespace vexo::auth::keyring
