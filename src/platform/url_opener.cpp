#include "platform/url_opener.hpp"

#include <chrono>

#include "platform/process.hpp"

namespace vexo::platform {

namespace {

bool starts_with_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
    if (c != scheme[i]) return false;
  }
  return true;
}

class XdgUrlOpener final : public UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& url) override {
    process::Command command;
    command.program = "xdg-open";
    command.args = {url};
    command.stdout_mode = process::Stdio::Null;
    command.stderr_mode = process::Stdio::Null;
    auto started = process::Process::spawn(command);
    if (!started) return std::unexpected(std::string("xdg-open is not available on this system"));
    // xdg-open hands over and returns; a browser it starts stays running on its own.
    auto ended = started->wait(std::chrono::seconds(30));
    if (!ended) return std::unexpected(ended.error().text);
    return {};
  }
};

}  // namespace

bool is_openable_url(std::string_view url) {
  for (const std::string_view scheme : {"http", "https", "mailto", "tel"}) {
    if (starts_with_scheme(url, scheme)) return true;
  }
  return false;
}

std::shared_ptr<UrlOpener> xdg_url_opener() { return std::make_shared<XdgUrlOpener>(); }

}  // namespace vexo::platform
