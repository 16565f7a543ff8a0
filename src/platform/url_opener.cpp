/*
 * Decides by scheme which addresses may leave the program and passes the accepted ones to
 * xdg-open. open_web_url applies the stricter web check before it calls an opener, and the
 * xdg-open one checks the scheme again itself, so direct callers pass that check too. No state is
 * kept between calls.
 */
#include "platform/url_opener.hpp"

#include <chrono>

#include "platform/process.hpp"

namespace vexo::platform {

namespace {

bool starts_with_scheme(std::string_view url, std::string_view scheme) {
  // The length test must come first, as it keeps the colon lookup in range. The colon must follow
  // at once: "https:" does not match "http", since index 4 holds 's'. Only the address is
  // lowercased, so `scheme` must be given in lower case.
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
    // An argument such as "--help" or a bare path would be taken as an option or a file.
    if (!is_openable_url(url)) return std::unexpected(std::string("unsupported address"));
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

bool is_web_url(std::string_view url) {
  std::string_view rest;
  if (starts_with_scheme(url, "http")) {
    rest = url.substr(5);
  } else if (starts_with_scheme(url, "https")) {
    rest = url.substr(6);
  } else {
    return false;
  }
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  // Without a path, query or fragment this is npos, and substr then takes the whole rest.
  const auto host_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, host_end);
  const auto at = authority.rfind('@');
  const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host_port.empty() || host_port.front() == ':') return false;
  for (const char c : url) {
    // As a signed char, a UTF-8 byte above 0x7F would be negative and be refused as a control
    // byte.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

std::expected<void, std::string> open_web_url(UrlOpener& opener, const std::string& url) {
  if (!is_web_url(url)) return std::unexpected(std::string("not a web address"));
  return opener.open(url);
}

std::shared_ptr<UrlOpener> xdg_url_opener() { return std::make_shared<XdgUrlOpener>(); }

}  // namespace vexo::platform
