/*
 * Keeps one optional key in a mutex-guarded static built on first use; the first init_encryptor
 * fills it, and encryptor_key returns a copy, or nullopt before that.
 */
#include "auth/credential.hpp"

#include <mutex>

#include "common/log.hpp"

namespace vexo::auth::credential {

namespace {
struct KeyCell {
  std::mutex mutex;
  std::optional<Key> key;
};

KeyCell& cell() {
  static KeyCell instance;
  return instance;
}
}  // namespace

void init_encryptor(const Key& key) {
  auto& c = cell();
  {
    std::lock_guard lock(c.mutex);
    if (!c.key) {
      c.key = key;
      return;
    }
  }
  // Reached with the lock already released, so logging does not hold up readers.
  VLOG_DEBUG("vexo_auth::credential", "credential encryptor already initialized");
}

std::optional<Key> encryptor_key() {
  auto& c = cell();
  std::lock_guard lock(c.mutex);
  return c.key;
}

}  // namespace vexo::auth::credential
