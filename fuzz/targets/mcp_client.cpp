// The MCP client's readers of a remote server's answers: an event stream (s), an answer body with the tool
// list and call result read from it (d), the OAuth metadata document (o), a stored secret's text (c), a
// secret sealed and opened again (r), and a configured server URL (u).
#include <cstdint>
#include <string>

#include "common/text.hpp"
#include "dispatch.hpp"
#include "entry_point.hpp"
#include "mcp/client.hpp"
#include "mcp/crypto.hpp"

namespace {

namespace client = vexo::mcp::client;
namespace crypto = vexo::mcp::crypto;
using vexo::fuzz::check;

const crypto::Key& key() {
  static const crypto::Key instance = crypto::derive_key("fuzz key");
  return instance;
}

void read_sse(std::string_view bytes) { (void)client::parse_sse_response(bytes); }

void read_body(std::string_view bytes) {
  const auto answer = client::decode_body(bytes);
  if (!answer) return;
  (void)client::read_tools(*answer);
  (void)client::read_call_result(*answer);
}

void read_metadata(std::string_view bytes) { (void)client::read_oauth_metadata(bytes); }

void read_sealed(std::string_view bytes) { (void)crypto::decrypt(key(), bytes); }

void read_round_trip(std::string_view bytes) {
  const auto sealed = crypto::encrypt_with_nonce(key(), bytes, crypto::Nonce{});
  if (!sealed) return;
  const auto opened = crypto::decrypt(key(), *sealed);
  check(opened.has_value() == vexo::common::text::is_valid_utf8(bytes));
  if (opened) check(*opened == bytes);
}

void read_url(std::string_view bytes) {
  (void)client::is_secure_endpoint(bytes);
  (void)client::discovery_base(bytes);
}

constexpr vexo::fuzz::Reader kReaders[] = {{'s', read_sse},    {'d', read_body},       {'o', read_metadata},
                                           {'c', read_sealed}, {'r', read_round_trip}, {'u', read_url}};

}  // namespace

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  vexo::fuzz::dispatch(kReaders, data, size);
  return 0;
}
