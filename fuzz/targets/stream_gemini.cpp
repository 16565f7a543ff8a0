// The Gemini stream: SSE lines split into pieces, decoded into text, function calls and finish reasons.
#include <cstddef>
#include <cstdint>

#include "ai/providers/gemini_stream.hpp"
#include "chunks.hpp"
#include "entry_point.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  vexo::ai::providers::gemini::StreamDecoder decoder([](vexo::ai::StreamEvent) {}, "fuzz-call-");
  vexo::fuzz::feed_in_chunks(data, size, [&](std::string_view piece) { return decoder.feed(piece); });
  decoder.finish();
  return 0;
}
