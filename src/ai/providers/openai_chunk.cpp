/*
 * Turns the JSON of one streamed chunk into a StreamChunk by composing small readers into larger
 * ones. Each record has a function that builds its reader from a table of fields, and chunk_reader
 * at the top pulls in the others. The readers are function-local statics, made on first use and
 * then shared. parse_chunk starts from text and read_chunk from a parsed Value, but both end in
 * the same reader, so they apply the same rules. Problems come back as the error string of
 * std::expected.
 */
#include "ai/providers/openai_chunk.hpp"

namespace vexo::ai::providers::openai {

namespace {

namespace jr = common::json_record;
using jr::field;
using jr::Value;

// The array form of a record must give every row, optional ones as null; the shared reader would accept
// fewer values when the trailing ones are optional.
template <class T>
jr::Reader<T> chunk_record(std::string name, std::vector<jr::Field<T>> fields) {
  // Counted before fields is moved into jr::record, since the moved-from vector no longer has a
  // size to rely on.
  const std::size_t rows = fields.size();
  auto inner = jr::record<T>(name, std::move(fields));
  // The closure owns the name, the count and the inner read function, because the returned reader
  // outlives this call.
  auto read = [name, rows, inner = std::move(inner.read)](const Value& value) -> std::expected<T, std::string> {
    // Only an array that is too short is refused here; objects, longer arrays and other kinds go
    // on to the inner reader. FunctionCallStream has two rows, so ["f"] fails with "invalid length
    // 1, expected struct FunctionCallStream with 2 elements", while ["f", null] passes this check.
    if (value.kind == Value::Kind::Array && value.items.size() < rows) {
      return std::unexpected(jr::with_position("invalid length " + std::to_string(value.items.size()) +
                                                   ", expected struct " + name + " with " + std::to_string(rows) +
                                                   " elements",
                                               value.end));
    }
    return inner(value);
  };
  return {std::move(read), false};
}

// An enumerated value: a string, or an object with exactly one key (the value text) holding null. The texts
// are not checked against a list: these values are either ignored or, for a finish reason, end the stream
// whatever they say.
jr::Reader<std::string> chunk_enum_text(std::string_view type_name) {
  // The expected text, such as "enum FinishReason", is put together once when the reader is made
  // and serves only the error message.
  auto read = [expected =
                   "enum " + std::string(type_name)](const Value& value) -> std::expected<std::string, std::string> {
    if (value.kind == Value::Kind::String) return value.text;
    // keys and items run in parallel, so keys[0] names items[0]: {"stop": null} yields "stop". An
    // object with two keys, or with a value other than null, falls through to the error.
    if (value.kind == Value::Kind::Object && value.items.size() == 1 && value.items[0].kind == Value::Kind::Null) {
      return value.keys[0].text;
    }
    // A bare null also ends here, so a field that may be null has to wrap this reader in opt.
    return std::unexpected(jr::invalid_type(value, expected));
  };
  return {std::move(read), false};
}

// Reads through the 16-bit reader and then narrows, so there are two sources of error: 70000 fails
// in the wide reader with its own message, 300 passes that one and is refused here as "u8", and
// 255 is returned.
jr::Reader<std::uint8_t> chunk_byte() {
  auto read = [wide = jr::u16().read](const Value& value) -> std::expected<std::uint8_t, std::string> {
    auto got = wide(value);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got > 255) return std::unexpected(jr::invalid_value(value, "u8"));
    return static_cast<std::uint8_t>(*got);
  };
  return {std::move(read), false};
}

// Takes the reader by value: the shared static readers passed to it are copied, and only the copy
// is moved into the optional one.
template <class T>
jr::Reader<std::optional<T>> opt(jr::Reader<T> inner) {
  return jr::optional(std::move(inner));
}

// Serves both a delta's function_call and a tool call's function. The static is initialised once,
// even with several threads calling, and the returned reference stays valid afterwards.
const jr::Reader<FunctionCallStream>& function_call_stream_reader() {
  // The order of the fields is also the order of values in the array form, so moving a row changes
  // which member a value lands in. The same holds for the other tables.
  static const auto reader = chunk_record<FunctionCallStream>(
      "FunctionCallStream",
      {field("name", &FunctionCallStream::name), field("arguments", &FunctionCallStream::arguments)});
  return reader;
}

// Only index is required. In array form [0, null, null, null] is a complete record, while [0] is
// refused as too short.
const jr::Reader<ToolCallChunk>& tool_call_chunk_reader() {
  static const auto reader =
      chunk_record<ToolCallChunk>("ChatCompletionMessageToolCallChunk",
                                  {field("index", &ToolCallChunk::index), field("id", &ToolCallChunk::id),
                                   field("type", &ToolCallChunk::type, opt(chunk_enum_text("ChatCompletionToolType"))),
                                   field("function", &ToolCallChunk::function, opt(function_call_stream_reader()))});
  return reader;
}

// Every field is optional, so an empty object is a valid delta; the array form still needs all
// five values.
const jr::Reader<StreamDelta>& delta_reader() {
  static const auto reader = chunk_record<StreamDelta>(
      "ChatCompletionStreamResponseDelta",
      {field("content", &StreamDelta::content),
       field("function_call", &StreamDelta::function_call, opt(function_call_stream_reader())),
       field("tool_calls", &StreamDelta::tool_calls, opt(jr::list(tool_call_chunk_reader()))),
       field("role", &StreamDelta::role, opt(chunk_enum_text("ChatCompletionRole"))),
       field("refusal", &StreamDelta::refusal)});
  return reader;
}

// The byte list may be null, but its elements must be integers from 0 to 255, checked one by one
// by chunk_byte.
const jr::Reader<TopLogprob>& top_logprob_reader() {
  static const auto reader = chunk_record<TopLogprob>(
      "TopLogprobs", {field("token", &TopLogprob::token), field("logprob", &TopLogprob::logprob),
                      field("bytes", &TopLogprob::bytes, opt(jr::list(chunk_byte())))});
  return reader;
}

// top_logprobs has no opt around its list, so the key must be present and hold an array, which may
// be empty; bytes may be null.
const jr::Reader<TokenLogprob>& token_logprob_reader() {
  static const auto reader =
      chunk_record<TokenLogprob>("ChatCompletionTokenLogprob",
                                 {field("token", &TokenLogprob::token), field("logprob", &TokenLogprob::logprob),
                                  field("bytes", &TokenLogprob::bytes, opt(jr::list(chunk_byte()))),
                                  field("top_logprobs", &TokenLogprob::top_logprobs, jr::list(top_logprob_reader()))});
  return reader;
}

// Both lists share the token reader. Null leaves the member unset, whereas an empty array gives a
// list without elements.
const jr::Reader<ChoiceLogprobs>& logprobs_reader() {
  static const auto reader = chunk_record<ChoiceLogprobs>(
      "ChatChoiceLogprobs", {field("content", &ChoiceLogprobs::content, opt(jr::list(token_logprob_reader()))),
                             field("refusal", &ChoiceLogprobs::refusal, opt(jr::list(token_logprob_reader())))});
  return reader;
}

// index and delta are required. The finish reason passes through chunk_enum_text, so a reason not
// known here still arrives as its text.
const jr::Reader<StreamChoice>& choice_reader() {
  static const auto reader = chunk_record<StreamChoice>(
      "ChatChoiceStream", {field("index", &StreamChoice::index), field("delta", &StreamChoice::delta, delta_reader()),
                           field("finish_reason", &StreamChoice::finish_reason, opt(chunk_enum_text("FinishReason"))),
                           field("logprobs", &StreamChoice::logprobs, opt(logprobs_reader()))});
  return reader;
}

// Both counts are optional, so a missing count stays distinct from a reported zero.
const jr::Reader<PromptTokensDetails>& prompt_details_reader() {
  static const auto reader = chunk_record<PromptTokensDetails>(
      "PromptTokensDetails", {field("audio_tokens", &PromptTokensDetails::audio_tokens),
                              field("cached_tokens", &PromptTokensDetails::cached_tokens)});
  return reader;
}

// In array form the counts stand as accepted, audio, reasoning, rejected.
const jr::Reader<CompletionTokensDetails>& completion_details_reader() {
  static const auto reader = chunk_record<CompletionTokensDetails>(
      "CompletionTokensDetails",
      {field("accepted_prediction_tokens", &CompletionTokensDetails::accepted_prediction_tokens),
       field("audio_tokens", &CompletionTokensDetails::audio_tokens),
       field("reasoning_tokens", &CompletionTokensDetails::reasoning_tokens),
       field("rejected_prediction_tokens", &CompletionTokensDetails::rejected_prediction_tokens)});
  return reader;
}

// Once a usage object is given, its three totals are required, while the two detail records may be
// missing or null.
const jr::Reader<CompletionUsage>& usage_reader() {
  static const auto reader = chunk_record<CompletionUsage>(
      "CompletionUsage",
      {field("prompt_tokens", &CompletionUsage::prompt_tokens),
       field("completion_tokens", &CompletionUsage::completion_tokens),
       field("total_tokens", &CompletionUsage::total_tokens),
       field("prompt_tokens_details", &CompletionUsage::prompt_tokens_details, opt(prompt_details_reader())),
       field("completion_tokens_details", &CompletionUsage::completion_tokens_details,
             opt(completion_details_reader()))});
  return reader;
}

// The first call also builds the readers nested below it. These functions must not come to refer
// to each other in a circle, as re-entering the initialisation of a static is undefined behaviour.
const jr::Reader<StreamChunk>& chunk_reader() {
  static const auto reader = chunk_record<StreamChunk>(
      "CreateChatCompletionStreamResponse",
      {field("id", &StreamChunk::id), field("choices", &StreamChunk::choices, jr::list(choice_reader())),
       field("created", &StreamChunk::created), field("model", &StreamChunk::model),
       field("service_tier", &StreamChunk::service_tier, opt(chunk_enum_text("ServiceTier"))),
       field("system_fingerprint", &StreamChunk::system_fingerprint), field("object", &StreamChunk::object),
       field("usage", &StreamChunk::usage, opt(usage_reader()))});
  return reader;
}

}  // namespace

// Reports malformed JSON and a well-formed document of the wrong shape through the same error
// string.
std::expected<StreamChunk, std::string> parse_chunk(std::string_view payload) {
  return jr::read(payload, chunk_reader());
}

std::expected<StreamChunk, std::string> read_chunk(const common::json_record::Value& document) {
  return chunk_reader().read(document);
}

}  // namespace vexo::ai::providers::openai
