/*
 * Lists, stores and clears password items in the desktop's secret service through libsecret, whose
 * functions are looked up at run time. The three operations share one pattern: get the function
 * table, make a blocking call with the common schema, then turn a GError into text or the answer
 * into standard types. Whatever libsecret or GLib allocates is released before the operation
 * returns, so callers get plain copies. Builds without libsecret offer the same functions, which
 * answer with a fixed error.
 */
#include "platform/secret_store.hpp"

#ifdef VEXO_HAVE_LIBSECRET
#include <libsecret/secret.h>

#include "platform/system_library.hpp"
#endif

#include <algorithm>
#include <tuple>

namespace vexo::platform::secret_store {

namespace {
// Shared by both variants below, hence outside the libsecret condition.
constexpr const char* kNoSecretService = "this build has no secret service support";
}  // namespace

#ifdef VEXO_HAVE_LIBSECRET
namespace {

// libsecret and the GLib libraries under it, opened on the first use of the store.
struct SecretApi {
  // The types come from the library headers through decltype, which does not evaluate the names,
  // so nothing here has to be linked against libsecret or GLib.
  decltype(&::g_hash_table_new) hash_table_new;
  decltype(&::g_hash_table_insert) hash_table_insert;
  decltype(&::g_hash_table_lookup) hash_table_lookup;
  decltype(&::g_hash_table_unref) hash_table_unref;
  decltype(&::g_str_hash) str_hash;
  decltype(&::g_str_equal) str_equal;
  decltype(&::g_list_free_full) list_free_full;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_free) free;
  decltype(&::g_error_free) error_free;
  decltype(&::secret_service_search_sync) service_search_sync;
  decltype(&::secret_item_get_label) item_get_label;
  decltype(&::secret_item_get_attributes) item_get_attributes;
  decltype(&::secret_password_store_sync) password_store_sync;
  decltype(&::secret_password_clear_sync) password_clear_sync;
};

// The GLib functions are asked of the libsecret handle too; no second library is opened for them.
// The first symbol that cannot be resolved makes the result false, so the table is used complete
// or not at all.
bool fill_secret_api(void* library, SecretApi& api) {
  namespace lib = system_library;
  return lib::resolve(library, "g_hash_table_new", api.hash_table_new) &&
         lib::resolve(library, "g_hash_table_insert", api.hash_table_insert) &&
         lib::resolve(library, "g_hash_table_lookup", api.hash_table_lookup) &&
         lib::resolve(library, "g_hash_table_unref", api.hash_table_unref) &&
         lib::resolve(library, "g_str_hash", api.str_hash) && lib::resolve(library, "g_str_equal", api.str_equal) &&
         lib::resolve(library, "g_list_free_full", api.list_free_full) &&
         lib::resolve(library, "g_object_unref", api.object_unref) && lib::resolve(library, "g_free", api.free) &&
         lib::resolve(library, "g_error_free", api.error_free) &&
         lib::resolve(library, "secret_service_search_sync", api.service_search_sync) &&
         lib::resolve(library, "secret_item_get_label", api.item_get_label) &&
         lib::resolve(library, "secret_item_get_attributes", api.item_get_attributes) &&
         lib::resolve(library, "secret_password_store_sync", api.password_store_sync) &&
         lib::resolve(library, "secret_password_clear_sync", api.password_clear_sync);
}

// nullptr when libsecret is not installed.
const SecretApi* secret_api() { return system_library::table<SecretApi, fill_secret_api>("libsecret-1.so.0"); }

// Used for searching, storing and clearing alike, so that the three agree on which items they
// mean. It is static because callers receive a pointer to it.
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

// Takes over the error and frees it, so the caller must not touch it again. A null error is
// allowed and gives the general text, which covers a call that fails without a reason.
std::string secret_error(const SecretApi& api, GError* error) {
  std::string text = error && error->message ? error->message : "unknown secret service error";
  if (error) api.error_free(error);
  return text;
}

// The table keeps ownership of the value, so it is copied into a string here. An item without the
// attribute gives an empty string instead of a null pointer.
std::string secret_attribute(const SecretApi& api, GHashTable* attributes, const char* key) {
  const auto* value = static_cast<const char*>(api.hash_table_lookup(attributes, key));
  return value ? value : "";
}

}  // namespace

// True once the library is loaded and complete. The service itself is not contacted, so the
// operations below can still fail.
bool supported() { return secret_api() != nullptr; }

// Matches on the service name when one is given and otherwise on the schema alone. No secrets are
// requested, just labels and attributes.
std::expected<std::vector<StoredItem>, std::string> list(const std::optional<std::string>& service) {
  const SecretApi* api = secret_api();
  if (!api) return std::unexpected(kNoSecretService);
  // Hashes and compares keys by their text. The table has no destroy functions, so it merely
  // borrows the strings put into it; service outlives it because the table is released right after
  // the search.
  GHashTable* attributes = api->hash_table_new(api->str_hash, api->str_equal);
  if (service) api->hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service->c_str()));
  GError* error = nullptr;
  // SECRET_SEARCH_ALL asks for all matches instead of a single one. The flags that load secrets or
  // unlock items are left out on purpose of this call: it needs neither.
  GList* found = api->service_search_sync(nullptr, secret_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
  api->hash_table_unref(attributes);
  if (error) {
    // Freeing a null list does nothing, so this holds whether or not the failed search returned
    // one.
    api->list_free_full(found, api->object_unref);
    return std::unexpected(secret_error(*api, error));
  }
  std::vector<StoredItem> items;
  for (GList* node = found; node; node = node->next) {
    auto* secret = reinterpret_cast<::SecretItem*>(node->data);
    // The label and the attribute table are both handed over to us, so each is released at the end
    // of the round, after push_back has copied their text.
    gchar* label = api->item_get_label(secret);
    GHashTable* item_attributes = api->item_get_attributes(secret);
    items.push_back({label ? label : "", secret_attribute(*api, item_attributes, "service"),
                     secret_attribute(*api, item_attributes, "account")});
    api->free(label);
    api->hash_table_unref(item_attributes);
  }
  // Drops the reference held on each item and then the list nodes themselves.
  api->list_free_full(found, api->object_unref);
  // Gives a stable order that does not depend on how the service answers: by service, then
  // account, then label. The account ann of mail comes before bob of mail, whatever their labels
  // are.
  std::sort(items.begin(), items.end(), [](const StoredItem& a, const StoredItem& b) {
    return std::tie(a.service, a.account, a.label) < std::tie(b.service, b.account, b.label);
  });
  return items;
}

// Blocks until the service has answered.
std::expected<void, std::string> store(const std::string& service, const std::string& account,
                                       const std::string& password) {
  const SecretApi* api = secret_api();
  if (!api) return std::unexpected(kNoSecretService);
  GError* error = nullptr;
  // The label is for display: service mail and account ann give "mail (ann)". It is not an
  // attribute, so it plays no part in finding the item to replace.
  const std::string label = service + " (" + account + ")";
  const gboolean stored =
      api->password_store_sync(secret_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
                               &error, "service", service.c_str(), "account", account.c_str(), nullptr);
  if (!stored || error) return std::unexpected(secret_error(*api, error));
  return {};
}

// Gives just the service attribute, so the match does not depend on the account.
std::expected<bool, std::string> clear(const std::string& service) {
  const SecretApi* api = secret_api();
  if (!api) return std::unexpected(kNoSecretService);
  GError* error = nullptr;
  const gboolean removed =
      api->password_clear_sync(secret_schema(), nullptr, &error, "service", service.c_str(), nullptr);
  // The error is tested first because a FALSE result has two meanings: the call failed, or nothing
  // matched. Past this line it can only be the second.
  if (error) return std::unexpected(secret_error(*api, error));
  return removed != FALSE;
}

#else

// The variant without libsecret: the signatures stay the same, so callers need no condition of
// their own.
bool supported() { return false; }

std::expected<std::vector<StoredItem>, std::string> list(const std::optional<std::string>&) {
  return std::unexpected(kNoSecretService);
}
std::expected<void, std::string> store(const std::string&, const std::string&, const std::string&) {
  return std::unexpected(kNoSecretService);
}
std::expected<bool, std::string> clear(const std::string&) { return std::unexpected(kNoSecretService); }

#endif

}  // namespace vexo::platform::secret_store
