#pragma once
// Credential store: secrets addressed by service and account. The store in use keeps every password in the
// memory of the handle that set it, so nothing outlives the operation that wrote it and no secret ever
// reaches the disk; tests install a fake that persists and fails on request.
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vexo::platform::credential_store {

// Why a password could not be read or written. `text` is the store's own description.
struct StoreError {
  enum class Kind {
    NoEntry,  // the entry holds no password ("no matching entry found in the credential store")
    Failure,  // the store could not do what was asked
  };
  Kind kind;
  std::string text;
  const std::string& message() const { return text; }
};

// The "no password here" outcome, distinct from a failure.
StoreError no_entry();

// One entry (service, account), opened from a store. A handle belongs to one thread at a time.
class Entry {
 public:
  virtual ~Entry() = default;
  // The password, or NoEntry when there is none, or Failure.
  virtual std::expected<std::string, StoreError> get_password() = 0;
  virtual std::expected<void, StoreError> set_password(std::string_view password) = 0;
};

// A store of entries; safe to use from any thread.
class Store {
 public:
  virtual ~Store() = default;
  virtual std::expected<std::unique_ptr<Entry>, StoreError> open(std::string_view service,
                                                                 std::string_view account) = 0;
  // Whether a password set through one handle can be read through a later one.
  virtual bool persists() const = 0;
};

// The store this platform uses: a new handle starts empty and a password set through it is lost when the
// handle is released.
class MemoryStore : public Store {
 public:
  std::expected<std::unique_ptr<Entry>, StoreError> open(std::string_view service, std::string_view account) override;
  bool persists() const override { return false; }
};

// A store for tests: passwords persist across handles (as in a keyring that keeps them), and each of
// open, get and set can be told to fail with a given text. The store must outlive the handles it opened.
class FakeStore : public Store {
 public:
  std::expected<std::unique_ptr<Entry>, StoreError> open(std::string_view service, std::string_view account) override;
  bool persists() const override { return true; }

  void fail_open(std::optional<std::string> text);
  void fail_get(std::optional<std::string> text);
  void fail_set(std::optional<std::string> text);
  // Seeds or reads a password directly, without a handle.
  void put(std::string_view service, std::string_view account, std::string password);
  std::optional<std::string> password(std::string_view service, std::string_view account) const;

 private:
  friend class FakeEntry;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> passwords_;
  std::optional<std::string> fail_open_;
  std::optional<std::string> fail_get_;
  std::optional<std::string> fail_set_;
};

// The store of the process: the memory store unless another was installed.
std::shared_ptr<Store> current();
// Installs a store for the whole process (tests); nullptr goes back to the memory store.
void set_current(std::shared_ptr<Store> store);

}  // namespace vexo::platform::credential_store
