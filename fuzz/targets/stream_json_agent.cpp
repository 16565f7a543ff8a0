// An agent program's stream-json output: pieces joined into lines the way the provider reads its pipe, each
// line turned into events (with and without reasoning).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ai/providers/cli_output.hpp"
#include "chunks.hpp"
#include "entry_point.hpp"
#include "net/line_reader.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const bool thinking = size > 0 && (data[0] & 0x80) != 0;
  vexo::ai::providers::cli::OutputParser parser(thinking);
  vexo::net::LineReader lines;
  std::vector<vexo::ai::StreamEvent> events;
  const auto on_line = [&](std::string_view line) { return parser.handle_line(line, events); };
  vexo::fuzz::feed_in_chunks(data, size, [&](std::string_view piece) { return lines.feed(piece, on_line); });
  (void)lines.finish(on_line);
  return 0;
}
