// The Chat Completions stream: SSE lines split into pieces, each chunk read strictly, tool calls gathered.
#include <cstddef>
#include <cstdint>

#include "ai/providers/openai_sse_reader.hpp"
#include "chunks.hpp"
#include "entry_point.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  vexo::ai::providers::openai::SseReader reader([](vexo::ai::StreamEvent) {});
  vexo::fuzz::feed_in_chunks(data, size, [&](std::string_view piece) { return reader.feed(piece); });
  reader.finish();
  return 0;
}
