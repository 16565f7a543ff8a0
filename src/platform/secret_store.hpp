#pragma once
// The desktop's secret store (the Secret Service over D-Bus, e.g. GNOME Keyring), used in process. Items
// are those of the generic schema with the attributes "service" and "account". Secrets are written from
// memory and never read back.
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vexo::platform::secret_store {

struct StoredItem {
  std::string label;
  std::string service;
  std::string account;
  bool operator==(const StoredItem&) const = default;
};

// True when this build can talk to a secret service at all.
bool supported();

// The items of one service, or of every service when none is given; the error says why the store could
// not be asked.
std::expected<std::vector<StoredItem>, std::string> list(const std::optional<std::string>& service);
// Stores the password for (service, account), replacing an item with the same attributes.
std::expected<void, std::string> store(const std::string& service, const std::string& account,
                                       const std::string& password);
// Removes every item of the service; false when there was none.
std::expected<bool, std::string> clear(const std::string& service);

}  // namespace vexo::platform::secret_store
