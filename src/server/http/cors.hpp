#pragma once
// Cross-origin policy of the local server: which browser origins may read its answers (with credentials and
// the Authorization header). OPTIONS requests are answered here and reach no route.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/middleware/answer.hpp"

namespace vexo::server {

struct CorsOptions {
  std::uint16_t port = 27895;        // the server's own origin is http://localhost:<port> and 127.0.0.1
  bool development_origins = false;  // also admit the UI development servers on 5173 and 4173
};

inline constexpr std::string_view kCorsAllowMethods = "GET,POST,PUT,DELETE,OPTIONS,PATCH";
inline constexpr std::string_view kCorsAllowHeaders = "authorization,content-type,accept,origin";
inline constexpr std::string_view kCorsVary = "origin, access-control-request-method, access-control-request-headers";

class CorsPolicy {
 public:
  explicit CorsPolicy(CorsOptions options = {});

  // True when the Origin value equals one of the admitted origins byte for byte.
  bool origin_allowed(std::string_view origin) const;
  const std::vector<std::string>& allowed_origins() const { return origins_; }

  // The answer to any OPTIONS request: 200, empty body, the policy's headers with methods and headers.
  middleware::Answer preflight(std::optional<std::string_view> origin) const;
  // Adds the policy's headers to the response of any other request: "vary" after the values present, the
  // others replacing same-named headers.
  void apply(middleware::HeaderList& response, std::optional<std::string_view> origin) const;

 private:
  std::vector<std::string> origins_;
};

// The policy the server is built with.
CorsPolicy cors_layer(CorsOptions options = {});

}  // namespace vexo::server
