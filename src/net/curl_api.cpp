/*
 * Fills a table of libcurl function pointers from the shared library at run time and initialises
 * the library. The symbol lookups and the global init form one chain of conditions, so the table
 * counts as filled only when all of them succeed.
 */
#include "net/curl_api.hpp"

#include "platform/system_library.hpp"

namespace vexo::net {

namespace {

bool fill(void* library, CurlApi& api) {
  namespace lib = platform::system_library;
  // Kept out of the table because it is called only here, once the lookups are done.
  decltype(&::curl_global_init) global_init = nullptr;
  // The chain stops at the first symbol that is missing, so a library without curl_multi_poll, for
  // example, fails here and global_init is not reached.
  return lib::resolve(library, "curl_global_init", global_init) &&
         lib::resolve(library, "curl_easy_init", api.easy_init) &&
         lib::resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
         lib::resolve(library, "curl_easy_setopt", api.easy_setopt) &&
         lib::resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
         lib::resolve(library, "curl_easy_strerror", api.easy_strerror) &&
         lib::resolve(library, "curl_multi_init", api.multi_init) &&
         lib::resolve(library, "curl_multi_cleanup", api.multi_cleanup) &&
         lib::resolve(library, "curl_multi_add_handle", api.multi_add_handle) &&
         lib::resolve(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
         lib::resolve(library, "curl_multi_perform", api.multi_perform) &&
         lib::resolve(library, "curl_multi_poll", api.multi_poll) &&
         lib::resolve(library, "curl_multi_wakeup", api.multi_wakeup) &&
         lib::resolve(library, "curl_multi_info_read", api.multi_info_read) &&
         lib::resolve(library, "curl_multi_strerror", api.multi_strerror) &&
         lib::resolve(library, "curl_slist_append", api.slist_append) &&
         lib::resolve(library, "curl_slist_free_all", api.slist_free_all) &&
         global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

}  // namespace

const CurlApi* curl_api() { return platform::system_library::table<CurlApi, fill>("libcurl.so.4"); }

}  // namespace vexo::net
