/*
 * Builds a fixed list of origin strings once, at construction, and compares a request's Origin
 * value with it. Preflight answers and ordinary responses take their common headers from the same
 * method, so both give one verdict for one origin.
 */
#include "server/http/cors.hpp"

#include <algorithm>

namespace vexo::server {

CorsPolicy::CorsPolicy(CorsOptions options) {
  std::vector<std::uint16_t> ports = {options.port};
  if (options.development_origins) {
    ports.push_back(5173);
    ports.push_back(4173);
  }
  for (const auto port : ports) {
    origins_.push_back("http://localhost:" + std::to_string(port));
    origins_.push_back("http://127.0.0.1:" + std::to_string(port));
  }
}

bool CorsPolicy::origin_allowed(std::string_view origin) const {
  return std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

middleware::Answer CorsPolicy::preflight(std::optional<std::string_view> origin) const {
  middleware::Answer answer;
  answer.status = 200;
  apply(answer.headers, origin);
  middleware::set_header(answer.headers, "access-control-allow-methods", kCorsAllowMethods);
  middleware::set_header(answer.headers, "access-control-allow-headers", kCorsAllowHeaders);
  return answer;
}

void CorsPolicy::apply(middleware::HeaderList& response, std::optional<std::string_view> origin) const {
  // Only this policy decides who may read an answer: an allow-origin set further in never survives.
  std::erase_if(response, [](const middleware::Header& h) {
    return middleware::header_name_equals(h.name, "access-control-allow-origin");
  });
  // An absent or unlisted origin gets no allow-origin header, which makes the browser withhold the
  // answer; the two headers below are added regardless.
  if (origin && origin_allowed(*origin)) middleware::append_header(response, "access-control-allow-origin", *origin);
  middleware::set_header(response, "access-control-allow-credentials", "true");
  middleware::append_header(response, "vary", kCorsVary);
}

CorsPolicy cors_layer(CorsOptions options) { return CorsPolicy(options); }

}  // namespace vexo::server
