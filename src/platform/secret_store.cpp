#include "platform/secret_store.hpp"

#ifdef VEXO_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

#include <algorithm>
#include <tuple>

namespace vexo::platform::secret_store {

#ifdef VEXO_HAVE_LIBSECRET
namespace {

const SecretSchema* secret_schema() {
  static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

std::string secret_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown secret service error";
  if (error) g_error_free(error);
  return text;
}

std::string secret_attribute(GHashTable* attributes, const char* key) {
  const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, key));
  return value ? value : "";
}

}  // namespace

bool supported() { return true; }

std::expected<std::vector<StoredItem>, std::string> list(const std::optional<std::string>& service) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  if (service) g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service->c_str()));
  GError* error = nullptr;
  GList* found = secret_service_search_sync(nullptr, secret_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) {
    g_list_free_full(found, g_object_unref);
    return std::unexpected(secret_error(error));
  }
  std::vector<StoredItem> items;
  for (GList* node = found; node; node = node->next) {
    auto* secret = reinterpret_cast<::SecretItem*>(node->data);
    gchar* label = secret_item_get_label(secret);
    GHashTable* item_attributes = secret_item_get_attributes(secret);
    items.push_back({label ? label : "", secret_attribute(item_attributes, "service"),
                     secret_attribute(item_attributes, "account")});
    g_free(label);
    g_hash_table_unref(item_attributes);
  }
  g_list_free_full(found, g_object_unref);
  std::sort(items.begin(), items.end(), [](const StoredItem& a, const StoredItem& b) {
    return std::tie(a.service, a.account, a.label) < std::tie(b.service, b.account, b.label);
  });
  return items;
}

std::expected<void, std::string> store(const std::string& service, const std::string& account,
                                       const std::string& password) {
  GError* error = nullptr;
  const std::string label = service + " (" + account + ")";
  const gboolean stored =
      secret_password_store_sync(secret_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
                                 &error, "service", service.c_str(), "account", account.c_str(), nullptr);
  if (!stored || error) return std::unexpected(secret_error(error));
  return {};
}

std::expected<bool, std::string> clear(const std::string& service) {
  GError* error = nullptr;
  const gboolean removed =
      secret_password_clear_sync(secret_schema(), nullptr, &error, "service", service.c_str(), nullptr);
  if (error) return std::unexpected(secret_error(error));
  return removed != FALSE;
}

#else

bool supported() { return false; }

std::expected<std::vector<StoredItem>, std::string> list(const std::optional<std::string>&) {
  return std::unexpected("this build has no secret service support");
}
std::expected<void, std::string> store(const std::string&, const std::string&, const std::string&) {
  return std::unexpected("this build has no secret service support");
}
std::expected<bool, std::string> clear(const std::string&) {
  return std::unexpected("this build has no secret service support");
}

#endif

}  // namespace vexo::platform::secret_store
