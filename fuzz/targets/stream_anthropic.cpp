// The Messages API stream: SSE lines split into pieces, decoded into stream events.
#include <cstddef>
#include <cstdint>

#include "ai/providers/anthropic_stream.hpp"
#include "chunks.hpp"
#include "entry_point.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  vexo::ai::providers::anthropic::StreamDecoder decoder([](vexo::ai::StreamEvent) {});
  vexo::fuzz::feed_in_chunks(data, size, [&](std::string_view piece) { return decoder.feed(piece); });
  decoder.finish();
  return 0;
}
