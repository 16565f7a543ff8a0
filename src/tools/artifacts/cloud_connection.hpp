#pragma once
// The cloud client of one operation, built from this installation's bot id and its best stored cloud credential,
// or the reason there is none. The local API's operations and the dependency cascade show the short reasons; the
// agent tools' install actions show longer ones that tell the user what to do.
#include <expected>
#include <string>
#include <string_view>

#include "comm/api/api_client.hpp"
#include "db/pool.hpp"

namespace vexo::tools {

struct CloudConnectionError {
  enum class Kind { NoBotId, ProfileQueryFailed, NotConnected };
  Kind kind;
  std::string detail;  // the query's error text (ProfileQueryFailed)

  // "no bot_id configured" or "not connected to Corvanet" (a failed query counts as no profile).
  std::string short_text() const;
  // "no bot_id configured — connect to Corvanet first", "failed to query auth profiles: ...",
  // "not connected to Corvanet — redeem a VEXO code first".
  std::string tool_text() const;
};

// api_url is the configured cloud API base (ApiURL after CORVANET_API_URL). A bot id counts only in its canonical
// 8-4-4-4-12 form, since it enters request paths.
std::expected<comm::api::ApiClient, CloudConnectionError> connect_cloud(const db::DbPool& pool,
                                                                        std::string_view api_url);

// connect_cloud with the tools' texts.
std::expected<comm::api::ApiClient, std::string> require_cloud_connection(const db::DbPool& pool,
                                                                          std::string_view api_url);

}  // namespace vexo::tools
