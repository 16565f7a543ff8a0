#pragma once
// Handing an address to the system's handler for its scheme (the default browser for web addresses).
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vexo::platform {

// Whether the opener takes the address at all: http, https, mailto and tel (scheme letters in any case). Other
// schemes (file, javascript, custom handlers) could start programs, so they are never handed over.
bool is_openable_url(std::string_view url);

// An absolute web address: "http://" or "https://" (scheme in any case), a host, and no blank or control byte.
bool is_web_url(std::string_view url);

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands the address over as a single argument (no shell); the error says why it could not be.
  virtual std::expected<void, std::string> open(const std::string& url) = 0;
};

// This platform's opener: xdg-open, found on PATH; "xdg-open is not available on this system" without it.
std::shared_ptr<UrlOpener> xdg_url_opener();

// Opens only an absolute web address (is_web_url); anything else is refused with "not a web address" and the
// opener is never called. For addresses that come from outside, such as a cloud's answer.
std::expected<void, std::string> open_web_url(UrlOpener& opener, const std::string& url);

}  // namespace vexo::platform
