#pragma once
// Stream readers get their bytes in arbitrary pieces; the first input byte picks the piece size (1 to 64),
// so a line or a UTF-8 character split across reads is fuzzed too. The rest of the input is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vexo::fuzz {

template <class Feed>
void feed_in_chunks(const std::uint8_t* data, std::size_t size, Feed feed) {
  if (size == 0) return;
  const std::size_t piece = static_cast<std::size_t>(data[0] % 64) + 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!rest.empty()) {
    const auto n = std::min(piece, rest.size());
    if (!feed(rest.substr(0, n))) return;
    rest.remove_prefix(n);
  }
}

}  // namespace vexo::fuzz
