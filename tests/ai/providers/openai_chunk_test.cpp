/*
 * Two readers turn the JSON payload of one stream chunk into the same record: parse_chunk, which
 * is strict and explains its refusals, and read_plain_chunk, which takes a narrower set of
 * payloads and otherwise returns nothing. The tables fix which payloads each one takes. Whenever
 * the fast reader succeeds, its record must equal the strict one, so a caller can try it first and
 * fall back without a change in meaning. The last tests cover unfamiliar enumeration values and
 * the wording of errors.
 */
#include "ai/providers/openai_chunk.hpp"

#include <gtest/gtest.h>

namespace vexo::ai::providers::openai {
namespace {

// A chunk whose choices (and extra top-level members) are spliced in.
std::string chunk_with(const std::string& choices, const std::string& extra = "") {
  // The extra text lands directly before "choices", so when it isn't empty it must end with its
  // own comma, as in "usage":null, with the comma included. The choices text is pasted raw, so a
  // row can pass null or a malformed array as easily as a good one.
  return R"({"id":"c1","object":"chat.completion.chunk","created":1700000000,"model":"m",)" + extra + R"("choices":)" +
         choices + "}";
}

// Unknown keys are skipped at each level, but a known field must have the right form. The time in
// created must be a plain unsigned 32-bit integer: 4294967295 reads, while 4294967296, -1, 1.5 and
// even the whole number 1e9 are refused. Usage may be null, yet a null count inside it is an
// error. Records may also come as arrays of their fields in a fixed order, eight values for a
// chunk and four for a choice, and one value short is refused.
TEST(OpenAiChunkTest, ReadsOrRefusesAsWholeChunks) {
  const struct {
    const char* name;
    std::string payload;
    // Whether the strict reader accepts the payload; the fast reader's own verdict is not part of
    // this table.
    bool reads;
  } cases[] = {
      {"unknown keys at every level",
       chunk_with(
           R"([{"index":0,"x":[1,{"y":2}],"delta":{"content":"a","zz":null}}])",
           R"("extra":{"a":1},"provider_metadata":{"k":"v"},"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3,"q":1},)"),
       true},
      {"created missing", R"({"id":"c","object":"o","model":"m","choices":[]})", false},
      {"created -1", R"({"id":"c","object":"o","model":"m","created":-1,"choices":[]})", false},
      {"created 1.5", R"({"id":"c","object":"o","model":"m","created":1.5,"choices":[]})", false},
      {"created 1e9", R"({"id":"c","object":"o","model":"m","created":1e9,"choices":[]})", false},
      {"created beyond 32 bits", R"({"id":"c","object":"o","model":"m","created":4294967296,"choices":[]})", false},
      {"created at the 32-bit limit", R"({"id":"c","object":"o","model":"m","created":4294967295,"choices":[]})", true},
      {"usage null", chunk_with("[]", R"("usage":null,)"), true},
      {"usage with a null count",
       chunk_with("[]", R"("usage":{"prompt_tokens":null,"completion_tokens":2,"total_tokens":3},)"), false},
      {"choices null", chunk_with("null"), false},
      {"empty delta", chunk_with(R"([{"index":0,"delta":{}}])"), true},
      {"null delta", chunk_with(R"([{"index":0,"delta":null}])"), false},
      {"choice without index", chunk_with(R"([{"delta":{}}])"), false},
      {"tool-call fragment without index",
       chunk_with(R"([{"index":0,"delta":{"content":"a","tool_calls":[{"id":"x"}]}}])"), false},
      {"bare tool-call fragment", chunk_with(R"([{"index":0,"delta":{"tool_calls":[{"index":3}]}}])"), true},
      {"finish reason null", chunk_with(R"([{"index":0,"delta":{},"finish_reason":null}])"), true},
      {"finish reason in object form", chunk_with(R"([{"index":0,"delta":{},"finish_reason":{"stop":null}}])"), true},
      {"finish reason as a number", chunk_with(R"([{"index":0,"delta":{},"finish_reason":1}])"), false},
      {"content twice, first null", chunk_with(R"([{"index":0,"delta":{"content":null,"content":"a"}}])"), false},
      {"logprob entry",
       chunk_with(
           R"([{"index":0,"delta":{},"logprobs":{"content":[{"token":"hi","logprob":0,"bytes":[104,105],"top_logprobs":[]}]}}])"),
       true},
      {"logprob entry without top_logprobs",
       chunk_with(R"([{"index":0,"delta":{},"logprobs":{"content":[{"token":"hi","logprob":0}]}}])"), false},
      {"byte beyond 255",
       chunk_with(
           R"([{"index":0,"delta":{},"logprobs":{"content":[{"token":"h","logprob":-1.5,"bytes":[256],"top_logprobs":[]}]}}])"),
       false},
      {"two documents", chunk_with("[]") + chunk_with("[]"), false},
      {"array form of the chunk", R"(["c1",[[0,{},"stop",null]],1,"m",null,null,"chat.completion.chunk",null])", true},
      {"array form one value short", R"(["c1",[],1,"m",null,null,"chat.completion.chunk"])", false},
      {"array form of a choice one value short", R"(["c1",[[0,{},null]],1,"m",null,null,"o",null])", false},
  };
  for (const auto& c : cases) {
    const auto chunk = parse_chunk(c.payload);
    // The error exists only when reading failed, so the message picks between the two states
    // instead of always asking for it.
    EXPECT_EQ(chunk.has_value(), c.reads) << c.name << ": " << (chunk ? "read" : chunk.error());
    // The fast reader may give up on any of these, but what it reads must be what the strict reader reads.
    if (const auto plain = read_plain_chunk(c.payload)) {
      // Must be an assertion that ends the test, because the next line dereferences the strict
      // result.
      ASSERT_TRUE(chunk) << c.name << ": the fast reader took what the strict one refuses";
      EXPECT_EQ(*plain, *chunk) << c.name;
    }
  }
}

// The fast reader takes the chunks services write, and reads them to the strict reader's record.
TEST(OpenAiChunkTest, PlainChunksReadAsTheStrictReaderReadsThem) {
  const struct {
    const char* name;
    std::string payload;
    // False means only that the fast reader gives up, not that the payload is bad. Usage counts,
    // for instance, are left to the strict reader, which does read them, while a created value
    // beyond 32 bits is refused by both.
    bool plain;
  } cases[] = {
      {"text with every one-character escape",
       chunk_with(R"([{"index":0,"delta":{"content":"a\"\\\/\b\f\n\r\t é"},"logprobs":null,"finish_reason":null}])",
                  R"("system_fingerprint":"fp_1","service_tier":"default",)"),
       true},
      {"first chunk", chunk_with(R"([{"index":0,"delta":{"role":"assistant","content":"","refusal":null}}])"), true},
      {"tool-call fragments",
       chunk_with(
           R"([{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"f","arguments":"{\"a"}},{"index":1,"function":null}]}}])"),
       true},
      {"finish reason and null usage",
       chunk_with(R"([{"index":0,"delta":{},"finish_reason":"stop"}])", R"("usage":null,)"), true},
      {"white space", "{ \"id\" : \"c\" ,\n\"object\":\"o\",\t\"created\": 0 , \"model\":\"m\", \"choices\":[ ] }",
       true},
      {"created at the 32-bit limit", R"({"id":"c","object":"o","model":"m","created":4294967295,"choices":[]})", true},
      {"created beyond 32 bits", R"({"id":"c","object":"o","model":"m","created":4294967296,"choices":[]})", false},
      {"\\u escape", chunk_with(R"([{"index":0,"delta":{"content":"caf\u00e9"}}])"), false},
      {"usage counts", chunk_with("[]", R"("usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3},)"),
       false},
      {"logprobs", chunk_with(R"([{"index":0,"delta":{},"logprobs":{"content":null}}])"), false},
      {"error object", R"({"error":{"message":"overloaded"}})", false},
      {"provider metadata", chunk_with("[]", R"("provider_metadata":{"k":"v"},)"), false},
      {"unknown member", chunk_with("[]", R"("x":1,)"), false},
      {"role in object form", chunk_with(R"([{"index":0,"delta":{"role":{"assistant":null}}}])"), false},
      {"content twice", chunk_with(R"([{"index":0,"delta":{"content":"a","content":"b"}}])"), false},
      {"model missing", R"({"id":"c","object":"o","created":1,"choices":[]})", false},
      {"id null", R"({"id":null,"object":"o","created":1,"model":"m","choices":[]})", false},
      {"choice without delta", chunk_with(R"([{"index":0}])"), false},
      {"tool-call fragment without index", chunk_with(R"([{"index":0,"delta":{"tool_calls":[{"id":"x"}]}}])"), false},
      {"function call in the delta", chunk_with(R"([{"index":0,"delta":{"function_call":{"name":"f"}}}])"), false},
      {"array form", R"(["c1",[[0,{},"stop",null]],1,"m",null,null,"chat.completion.chunk",null])", false},
      {"two documents", chunk_with("[]") + chunk_with("[]"), false},
  };
  for (const auto& c : cases) {
    const auto plain = read_plain_chunk(c.payload);
    EXPECT_EQ(plain.has_value(), c.plain) << c.name;
    // For a payload the fast reader declined there is no record to compare, so the strict reader
    // isn't asked about it here.
    if (!plain) continue;
    const auto strict = parse_chunk(c.payload);
    // Whatever the fast reader takes, the strict one must take as well; a refusal here would mean
    // the fast path lets bad input through.
    ASSERT_TRUE(strict) << c.name << ": " << strict.error();
    EXPECT_EQ(*plain, *strict) << c.name;
  }
}

// The role "developer", the tool-call type "custom", the tier "turbo" and the finish reason "eos"
// must not make a chunk fail, or one new value from a service would end an otherwise good answer.
TEST(OpenAiChunkTest, NewValuesOfIgnoredEnumerationsStillRead) {
  const auto chunk = parse_chunk(chunk_with(
      R"([{"index":0,"delta":{"role":"developer","content":"hi","tool_calls":[{"index":0,"type":"custom"}]},"finish_reason":"eos"}])",
      R"("service_tier":"turbo",)"));
  ASSERT_TRUE(chunk) << chunk.error();
  EXPECT_EQ(chunk->choices.at(0).delta.content, "hi");
  // The finish reason is kept as the text that was sent, so an unfamiliar one reaches the caller
  // unchanged.
  EXPECT_EQ(chunk->choices.at(0).finish_reason, "eos");
}

// Errors carry enough to find the fault in a payload, and these checks tie down the parts that
// callers or logs may rely on.
TEST(OpenAiChunkTest, FailureNamesTheProblemAndItsPlace) {
  const auto missing = parse_chunk(R"({"id":"c","object":"o","model":"m","choices":[]})");
  ASSERT_FALSE(missing);
  // The payload is 48 characters long, so the place is its closing brace: a field can be called
  // missing only once the object has ended.
  EXPECT_EQ(missing.error(), "missing field `created` at line 1 column 48");
  const auto wrong = parse_chunk(chunk_with(R"([{"index":0,"delta":null}])"));
  ASSERT_FALSE(wrong);
  // Just the name of the expected record is searched for, which leaves the rest of the wording
  // free to change. The null delta is what triggers it.
  EXPECT_NE(wrong.error().find("struct ChatCompletionStreamResponseDelta"), std::string::npos) << wrong.error();
  // Seven values where eight are needed; the message must say how many elements the array form
  // takes.
  const auto short_array = parse_chunk(R"(["c1",[],1,"m",null,null,"o"])");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().find("struct CreateChatCompletionStreamResponse with 8 elements"), std::string::npos)
      << short_array.error();
}

}  // namespace
}  // namespace vexo::ai::providers::openai
