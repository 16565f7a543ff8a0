#pragma once
// Registers the cloud account, sign-in and billing handlers under their route names; the opener takes the
// addresses those routes open in the user's browser.
#include <memory>

#include "platform/url_opener.hpp"
#include "server/http/api_handler.hpp"

namespace vexo::server::handlers::corvanet {

void add_routes(ApiHandlers& table, std::shared_ptr<platform::UrlOpener> opener);

}  // namespace vexo::server::handlers::corvanet
