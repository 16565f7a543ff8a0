/*
 * Provides the process-wide credential store and its two implementations. Callers take the store
 * from current(), open an Entry for a service and account, and read or write the password through
 * that handle. A memory entry keeps the password in itself, whereas a fake entry holds only a key
 * and goes back to its FakeStore under the store's mutex on each access.
 */
#include "platform/credential_store.hpp"

namespace vexo::platform::credential_store {

namespace {

// Holds its password only as long as the handle lives.
class MemoryEntry : public Entry {
 public:
  std::expected<std::string, StoreError> get_password() override {
    if (!password_) return std::unexpected(no_entry());
    return *password_;
  }
  std::expected<void, StoreError> set_password(std::string_view password) override {
    // An empty password still counts as set: get_password then returns an empty string, not
    // NoEntry.
    password_ = std::string(password);
    return {};
  }

 private:
  std::optional<std::string> password_;
};

std::mutex& credential_current_mutex() {
  static std::mutex m;
  return m;
}

// The slot has no lock of its own, so hold credential_current_mutex() for as long as the returned
// reference is used.
std::shared_ptr<Store>& credential_current_slot() {
  static std::shared_ptr<Store> store;
  return store;
}

StoreError credential_failure(const std::string& text) { return StoreError{StoreError::Kind::Failure, text}; }

}  // namespace

StoreError no_entry() {
  return StoreError{StoreError::Kind::NoEntry, "no matching entry found in the credential store"};
}

// The names are ignored, so two handles opened for the same service and account do not see each
// other's password.
std::expected<std::unique_ptr<Entry>, StoreError> MemoryStore::open(std::string_view, std::string_view) {
  return std::make_unique<MemoryEntry>();
}

// Reads and writes through to its store, so the fake behaves like a keyring that keeps passwords.
class FakeEntry : public Entry {
 public:
  // This class stays outside the unnamed namespace because FakeStore's friend declaration names a
  // FakeEntry in credential_store; moved inside, it would lose access to the private members.
  FakeEntry(FakeStore& store, std::string service, std::string account)
      : store_(store), key_(std::move(service), std::move(account)) {}

  std::expected<std::string, StoreError> get_password() override {
    std::lock_guard lock(store_.mutex_);
    // Looked up on each call, so a failure set after the handle was opened still takes effect. It
    // also comes before the lookup, so Failure wins over NoEntry.
    if (store_.fail_get_) return std::unexpected(credential_failure(*store_.fail_get_));
    const auto it = store_.passwords_.find(key_);
    if (it == store_.passwords_.end()) return std::unexpected(no_entry());
    return it->second;
  }
  std::expected<void, StoreError> set_password(std::string_view password) override {
    std::lock_guard lock(store_.mutex_);
    if (store_.fail_set_) return std::unexpected(credential_failure(*store_.fail_set_));
    store_.passwords_[key_] = std::string(password);
    return {};
  }

 private:
  FakeStore& store_;
  std::pair<std::string, std::string> key_;
};

// Opening does not check that a password exists; a missing one shows up as NoEntry on the first
// read.
std::expected<std::unique_ptr<Entry>, StoreError> FakeStore::open(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (fail_open_) return std::unexpected(credential_failure(*fail_open_));
  return std::make_unique<FakeEntry>(*this, std::string(service), std::string(account));
}

// The text makes later calls fail until nullopt is passed to clear it. Handles that are already
// open keep working.
void FakeStore::fail_open(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  fail_open_ = std::move(text);
}

void FakeStore::fail_get(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  fail_get_ = std::move(text);
}

void FakeStore::fail_set(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  fail_set_ = std::move(text);
}

void FakeStore::put(std::string_view service, std::string_view account, std::string password) {
  std::lock_guard lock(mutex_);
  passwords_[{std::string(service), std::string(account)}] = std::move(password);
}

// Ignores the failure switches, so a test can inspect what was stored even while reads are set to
// fail.
std::optional<std::string> FakeStore::password(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mutex_);
  const auto it = passwords_.find({std::string(service), std::string(account)});
  if (it == passwords_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<Store> current() {
  std::lock_guard lock(credential_current_mutex());
  auto& slot = credential_current_slot();
  // Created on first use, and again after set_current(nullptr) has emptied the slot.
  if (!slot) slot = std::make_shared<MemoryStore>();
  return slot;
}

void set_current(std::shared_ptr<Store> store) {
  std::lock_guard lock(credential_current_mutex());
  // Callers that already hold the previous store keep it through their shared pointer. If this was
  // the last reference, the old store is destroyed with the mutex held, so its destructor must not
  // call current().
  credential_current_slot() = std::move(store);
}

}  // namespace vexo::platform::credential_store
