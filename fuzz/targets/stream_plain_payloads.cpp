// The decoders' fast readers of plain payloads against the strict readers they stand in for: whatever a fast
// reader accepts, the strict one must read to the same record. 'a' picks the Messages event, 'c' the Chat
// Completions chunk; the rest is one data payload.
#include <cstddef>
#include <cstdint>

#include "ai/providers/anthropic_event.hpp"
#include "ai/providers/openai_chunk.hpp"
#include "common/text.hpp"
#include "dispatch.hpp"
#include "entry_point.hpp"

namespace {

namespace providers = vexo::ai::providers;

void plain_anthropic_event(std::string_view payload) {
  if (!vexo::common::text::is_valid_utf8(payload)) return;  // the decoder ends the stream on such a line
  const auto plain = providers::anthropic::read_plain_event(payload);
  if (!plain) return;
  const auto strict = providers::anthropic::parse_event(payload);
  vexo::fuzz::check(strict.has_value() && *strict == *plain);
}

void plain_chat_chunk(std::string_view payload) {
  if (!vexo::common::text::is_valid_utf8(payload)) return;  // the reader decodes such a line lossily first
  const auto plain = providers::openai::read_plain_chunk(payload);
  if (!plain) return;
  const auto strict = providers::openai::parse_chunk(payload);
  vexo::fuzz::check(strict.has_value() && *strict == *plain);
}

}  // namespace

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  static const vexo::fuzz::Reader kReaders[] = {{'a', plain_anthropic_event}, {'c', plain_chat_chunk}};
  vexo::fuzz::dispatch(kReaders, data, size);
  return 0;
}
