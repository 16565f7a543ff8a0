// Ollama's newline-delimited JSON stream, split into pieces (characters split across pieces included).
#include <cstddef>
#include <cstdint>

#include "ai/providers/ollama_stream_reader.hpp"
#include "chunks.hpp"
#include "entry_point.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  vexo::ai::providers::ollama::NdjsonReader reader([](vexo::ai::StreamEvent) {}, "fuzz-call-");
  vexo::fuzz::feed_in_chunks(data, size, [&](std::string_view piece) { return reader.feed(piece); });
  reader.finish();
  return 0;
}
