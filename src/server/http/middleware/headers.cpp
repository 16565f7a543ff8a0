/*
 * Keeps two fixed header tables, and each public function copies one of them into a response. The
 * tables have no name in common, so the order in which the two functions run does not matter.
 */
#include "server/http/middleware/headers.hpp"

#include <array>

namespace vexo::server::middleware {

namespace {

const std::array<Header, 6> kSecurityHeaders = {{
    {"permissions-policy",
     "accelerometer=(), camera=(self), geolocation=(), gyroscope=(), magnetometer=(), microphone=(self), payment=(), "
     "usb=()"},
    {"strict-transport-security", "max-age=31536000; includeSubDomains; preload"},
    {"x-content-type-options", "nosniff"},
    {"x-frame-options", "DENY"},
    {"x-xss-protection", "1; mode=block"},
    {"referrer-policy", "strict-origin-when-cross-origin"},
}};

const std::array<Header, 3> kNoCacheHeaders = {{
    {"content-security-policy", "default-src 'none'; frame-ancestors 'none'"},
    {"cache-control", "no-store, no-cache, must-revalidate, private"},
    {"pragma", "no-cache"},
}};

// Setting instead of appending keeps one value per name, even when a response comes through here
// twice.
void headers_set_all(HeaderList& response, std::span<const Header> values) {
  for (const auto& h : values) set_header(response, h.name, h.value);
}

}  // namespace

void security_headers(HeaderList& response) { headers_set_all(response, kSecurityHeaders); }
void no_cache_headers(HeaderList& response) { headers_set_all(response, kNoCacheHeaders); }

}  // namespace vexo::server::middleware
