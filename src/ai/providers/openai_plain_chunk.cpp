// The fast reader of plain Chat Completions chunks (declared with the strict one in openai_chunk.hpp).
#include "ai/providers/openai_chunk.hpp"
#include "ai/providers/plain_json.hpp"

namespace vexo::ai::providers::openai {

namespace {

using plain_json::Cursor;
using plain_json::first_time;

// A member that is a string or null, given once.
bool plain_chunk_text(Cursor& in, std::uint32_t& seen, std::uint32_t bit, std::optional<std::string>& out) {
  // The bit is tested first, so a repeated key fails before its value is read. A null succeeds and
  // leaves out as it was, which for a fresh chunk means unset.
  std::optional<plain_json::Text> text;
  if (!first_time(seen, bit) || !in.nullable_text(text)) return false;
  if (text) out = text->decoded();
  return true;
}

// A required string member, given once.
bool plain_chunk_required_text(Cursor& in, std::uint32_t& seen, std::uint32_t bit, std::string& out) {
  // Here the value is read before the bit is tested. The order does not change the outcome, since
  // either failure makes the caller give up the whole payload.
  const auto text = in.text();
  if (!first_time(seen, bit) || !text) return false;
  out = text->decoded();
  return true;
}

// Writes out only after both the number and the first-time check have succeeded.
bool plain_chunk_u32(Cursor& in, std::uint32_t& seen, std::uint32_t bit, std::uint32_t& out) {
  const auto value = in.u32();
  if (!first_time(seen, bit) || !value) return false;
  out = *value;
  return true;
}

// A member the fast reader takes only as null.
bool plain_chunk_null(Cursor& in, std::uint32_t& seen, std::uint32_t bit) { return first_time(seen, bit) && in.null(); }

// Null leaves out unset, while an empty object gives a function with neither member set. The seen
// bits are local, so the same key may occur again in the next function.
bool plain_chunk_function(Cursor& in, std::optional<FunctionCallStream>& out) {
  if (in.null()) return true;
  auto& function = out.emplace();
  std::uint32_t seen = 0;
  return plain_json::object(in, [&](std::string_view key) {
    if (key == "name") return plain_chunk_text(in, seen, 1, function.name);
    if (key == "arguments") return plain_chunk_text(in, seen, 2, function.arguments);
    return false;
  });
}

// index is the one required member. With index and id, seen is 1 + 2 = 3 and bit 1 is set; with
// only id and function it is 2 + 8 = 10, so the call is refused.
bool plain_chunk_tool_call(Cursor& in, ToolCallChunk& call) {
  std::uint32_t seen = 0;
  const bool plain = plain_json::object(in, [&](std::string_view key) {
    if (key == "index") return plain_chunk_u32(in, seen, 1, call.index);
    if (key == "id") return plain_chunk_text(in, seen, 2, call.id);
    if (key == "type") return plain_chunk_text(in, seen, 4, call.type);
    if (key == "function") return first_time(seen, 8) && plain_chunk_function(in, call.function);
    return false;
  });
  return plain && (seen & 1) != 0;
}

// Null stays unset and an empty array becomes an empty list. Each element is appended first and
// filled in place; its reference holds because the vector does not grow again until the next
// element.
bool plain_chunk_tool_calls(Cursor& in, std::optional<std::vector<ToolCallChunk>>& out) {
  if (in.null()) return true;
  auto& calls = out.emplace();
  return plain_json::array(in, [&] { return plain_chunk_tool_call(in, calls.emplace_back()); });
}

// No bit is checked at the end because a delta has no required member. A function_call that is not
// null makes the reader give up.
bool plain_chunk_delta(Cursor& in, StreamDelta& delta) {
  std::uint32_t seen = 0;
  return plain_json::object(in, [&](std::string_view key) {
    if (key == "content") return plain_chunk_text(in, seen, 1, delta.content);
    if (key == "role") return plain_chunk_text(in, seen, 2, delta.role);
    if (key == "refusal") return plain_chunk_text(in, seen, 4, delta.refusal);
    if (key == "tool_calls") return first_time(seen, 8) && plain_chunk_tool_calls(in, delta.tool_calls);
    if (key == "function_call") return plain_chunk_null(in, seen, 16);
    return false;
  });
}

bool plain_chunk_choice(Cursor& in, StreamChoice& choice) {
  std::uint32_t seen = 0;
  const bool plain = plain_json::object(in, [&](std::string_view key) {
    if (key == "index") return plain_chunk_u32(in, seen, 1, choice.index);
    if (key == "delta") return first_time(seen, 2) && plain_chunk_delta(in, choice.delta);
    if (key == "finish_reason") return plain_chunk_text(in, seen, 4, choice.finish_reason);
    if (key == "logprobs") return plain_chunk_null(in, seen, 8);
    return false;
  });
  // index (1) and delta (2) must both be there: a choice with only delta and finish_reason has
  // seen = 2 + 4 = 6, and 6 & 3 is 2, not 3.
  return plain && (seen & 3) == 3;
}

}  // namespace

// An empty result is not an error in itself; it only means that the payload has to go through
// parse_chunk.
std::optional<StreamChunk> read_plain_chunk(std::string_view payload) {
  // The mask is 31. Without model, seen can reach at most 23 within it, so the payload is refused;
  // the optional members use bits from 32 up and do not affect the test.
  constexpr std::uint32_t kRequired = 1 | 2 | 4 | 8 | 16;  // id, object, created, model, choices
  Cursor in(payload);
  StreamChunk chunk;
  std::uint32_t seen = 0;
  const bool plain = plain_json::object(in, [&](std::string_view key) {
    if (key == "id") return plain_chunk_required_text(in, seen, 1, chunk.id);
    if (key == "object") return plain_chunk_required_text(in, seen, 2, chunk.object);
    if (key == "created") return plain_chunk_u32(in, seen, 4, chunk.created);
    if (key == "model") return plain_chunk_required_text(in, seen, 8, chunk.model);
    if (key == "choices") {
      // The first-time test comes before the array, so a second "choices" cannot append to the
      // elements already read.
      return first_time(seen, 16) &&
             plain_json::array(in, [&] { return plain_chunk_choice(in, chunk.choices.emplace_back()); });
    }
    if (key == "system_fingerprint") return plain_chunk_text(in, seen, 32, chunk.system_fingerprint);
    if (key == "service_tier") return plain_chunk_text(in, seen, 64, chunk.service_tier);
    // A chunk that carries real usage figures fails here and is left to the strict reader.
    if (key == "usage") return plain_chunk_null(in, seen, 128);
    return false;  // "error", "provider_metadata" and members of newer services go the strict way
  });
  // Text after the closing brace also rules the payload out. A partly filled chunk is dropped here
  // and does not reach the caller.
  if (!plain || !in.at_end() || (seen & kRequired) != kRequired) return std::nullopt;
  return chunk;
}

}  // namespace vexo::ai::providers::openai
