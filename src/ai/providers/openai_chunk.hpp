#pragma once
// One streamed Chat Completions chunk, read strictly: required keys present and of their form, a known key
// at most once per object, unknown keys skipped at every level, integers in range, and the array form of each
// record (all its values in row order) accepted. Values of fields the stream reader ignores (service tier,
// role, tool-call type) may be any text, so a service that adds a new one still gets its text through.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_record.hpp"

namespace vexo::ai::providers::openai {

struct FunctionCallStream {
  std::optional<std::string> name;
  std::optional<std::string> arguments;  // a fragment of JSON text
  bool operator==(const FunctionCallStream&) const = default;
};

struct ToolCallChunk {
  std::uint32_t index = 0;
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<FunctionCallStream> function;
  bool operator==(const ToolCallChunk&) const = default;
};

struct StreamDelta {
  std::optional<std::string> content;
  std::optional<FunctionCallStream> function_call;
  std::optional<std::vector<ToolCallChunk>> tool_calls;
  std::optional<std::string> role;
  std::optional<std::string> refusal;
  bool operator==(const StreamDelta&) const = default;
};

struct TopLogprob {
  std::string token;
  double logprob = 0;
  std::optional<std::vector<std::uint8_t>> bytes;
  bool operator==(const TopLogprob&) const = default;
};

struct TokenLogprob {
  std::string token;
  double logprob = 0;
  std::optional<std::vector<std::uint8_t>> bytes;
  std::vector<TopLogprob> top_logprobs;
  bool operator==(const TokenLogprob&) const = default;
};

struct ChoiceLogprobs {
  std::optional<std::vector<TokenLogprob>> content;
  std::optional<std::vector<TokenLogprob>> refusal;
  bool operator==(const ChoiceLogprobs&) const = default;
};

struct StreamChoice {
  std::uint32_t index = 0;
  StreamDelta delta;
  std::optional<std::string> finish_reason;  // "stop", "length", "tool_calls", ... or any newer reason
  std::optional<ChoiceLogprobs> logprobs;
  bool operator==(const StreamChoice&) const = default;
};

struct PromptTokensDetails {
  std::optional<std::uint32_t> audio_tokens;
  std::optional<std::uint32_t> cached_tokens;
  bool operator==(const PromptTokensDetails&) const = default;
};

struct CompletionTokensDetails {
  std::optional<std::uint32_t> accepted_prediction_tokens;
  std::optional<std::uint32_t> audio_tokens;
  std::optional<std::uint32_t> reasoning_tokens;
  std::optional<std::uint32_t> rejected_prediction_tokens;
  bool operator==(const CompletionTokensDetails&) const = default;
};

struct CompletionUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;
  std::optional<PromptTokensDetails> prompt_tokens_details;
  std::optional<CompletionTokensDetails> completion_tokens_details;
  bool operator==(const CompletionUsage&) const = default;
};

struct StreamChunk {
  std::string id;
  std::vector<StreamChoice> choices;
  std::uint32_t created = 0;
  std::string model;
  std::optional<std::string> service_tier;
  std::optional<std::string> system_fingerprint;
  std::string object;
  std::optional<CompletionUsage> usage;
  bool operator==(const StreamChunk&) const = default;
};

// Reads one data-line payload; the error names the first problem and its line and column.
std::expected<StreamChunk, std::string> parse_chunk(std::string_view payload);
// The same from an already parsed document.
std::expected<StreamChunk, std::string> read_chunk(const common::json_record::Value& document);
// The same chunk as parse_chunk for a payload of plain form, read without building a document: the members
// above with their values as the service writes them (strings without \u escapes, null for the logprobs and
// usage, no unknown members); nothing for any other payload, which is then parse_chunk's to judge. The
// payload must be valid UTF-8.
std::optional<StreamChunk> read_plain_chunk(std::string_view payload);

}  // namespace vexo::ai::providers::openai
