// The sandbox proxies' readers of a confined program's requests: an HTTP request head (h) and the SOCKS5
// greeting and request (s), read from the input as the client's bytes.
#include <cstdint>
#include <optional>
#include <string>

#include "dispatch.hpp"
#include "entry_point.hpp"
#include "sandbox/proxy/http.hpp"
#include "sandbox/proxy/socks.hpp"

namespace {

namespace proxy = vexo::sandbox::proxy;
using vexo::fuzz::check;

void read_http_head(std::string_view bytes) {
  const auto target = proxy::parse_http_head(bytes);
  if (target) check(!target->host.empty());
}

void read_socks(std::string_view bytes) {
  const proxy::SocksRead read = [&](std::size_t count) -> std::optional<std::string> {
    if (count > bytes.size()) return std::nullopt;
    std::string taken(bytes.substr(0, count));
    bytes.remove_prefix(count);
    return taken;
  };
  std::string written;
  const proxy::SocksWrite write = [&](std::string_view reply) {
    written.append(reply);
    return true;
  };
  (void)proxy::read_socks_request(read, write);
}

constexpr vexo::fuzz::Reader kReaders[] = {{'h', read_http_head}, {'s', read_socks}};

}  // namespace

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  vexo::fuzz::dispatch(kReaders, data, size);
  return 0;
}
