// The relay's standard input: length-prefixed frames read one after another until the bytes run out, each
// frame's body parsed as the relay parses it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "entry_point.hpp"
#include "shell/native_frame.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const vexo::shell::ReadExact read = [&rest](std::span<char> buffer) {
    if (buffer.size() > rest.size()) return false;
    std::memcpy(buffer.data(), rest.data(), buffer.size());
    rest.remove_prefix(buffer.size());
    return true;
  };
  // A small limit keeps every body the fuzzer can announce within its input.
  while (true) {
    const auto frame = vexo::shell::read_native_frame(read, 4096);
    if (frame.kind != vexo::shell::InboundFrame::Kind::Frame) break;
    const auto parsed = nlohmann::json::parse(frame.body, nullptr, false);
    if (parsed.is_discarded()) continue;
  }
  return 0;
}
