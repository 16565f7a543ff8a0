// A request head as the local server's request handling sees it: the request line and header fields (split
// here the way the transport hands them over), then the trace span, the body decision, the Host check,
// CORS, route matching with its percent-decoding, and the guards (bearer token, rate limit).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http/middleware/answer.hpp"
#include "server/http/request_gate.hpp"
#include "server/http/trace.hpp"

namespace {

namespace server = vexo::server;

// Raw bytes are split into a Head, which then passes through the gate in the order a request
// would: span, body decision, before, and after only if before returned a Dispatch. Head holds
// views into the fuzzer's input, so it is valid only during the current call. One gate, built on
// first use, serves every input in the process.
struct Head {
  std::string_view method;
  std::string_view target;
  std::vector<std::pair<std::string_view, std::string_view>> fields;
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Gives nothing when the input is empty or its first line has no space. A blank line ends the
// fields, and bytes after it are ignored.
std::optional<Head> split_head(std::string_view bytes) {
  Head head;
  bool first = true;
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const std::string_view line = trim(bytes.substr(0, end));
    // The npos test matters: npos + 1 wraps to 0, which would remove nothing and loop forever on a
    // last line without a newline.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (first) {
      const auto space = line.find(' ');
      if (space == std::string_view::npos) return std::nullopt;
      head.method = line.substr(0, space);
      head.target = trim(line.substr(space + 1));
      // Searching from the right cuts at the last marker, so "GET /a HTTP/1.1" leaves the target
      // "/a"; without a marker the target stays whole.
      if (const auto version = head.target.rfind(" HTTP/"); version != std::string_view::npos) {
        head.target = head.target.substr(0, version);
      }
      first = false;
      continue;
    }
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    head.fields.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  if (first) return std::nullopt;
  return head;
}

const server::RequestGate& gate() {
  static const server::RequestGate instance(server::GateSettings{"fuzz-secret-0123456789abcdef0123456789", 27895});
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto head = split_head(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!head) return 0;
  (void)server::make_request_span(head->method, head->target);
  // Returns the first field that matches and refers to head, so it must not outlive this call.
  const server::HeaderLookup lookup = [&](std::string_view name) -> std::optional<std::string_view> {
    for (const auto& [field, value] : head->fields) {
      if (server::middleware::header_name_equals(field, name)) return value;
    }
    return std::nullopt;
  };
  // The lookup hides repeated fields, so Host is counted separately to tell the gate when there is
  // more than one.
  std::size_t hosts = 0;
  for (const auto& field : head->fields) hosts += server::middleware::header_name_equals(field.first, "host") ? 1 : 0;
  (void)gate().reads_body(head->method, head->target);
  const server::RequestHead request{head->method, head->target, lookup, "127.0.0.1", hosts > 1};
  const auto decision = gate().before(request);
  if (const auto* dispatch = std::get_if<server::Dispatch>(&decision)) {
    server::middleware::HeaderList headers;
    gate().after(request, *dispatch, headers);
  }
  return 0;
}
