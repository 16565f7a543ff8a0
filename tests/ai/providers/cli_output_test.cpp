/*
 * Feeds scripted output lines to OutputParser and compares the resulting events, written as short
 * texts, with the expected ones. It also compares how many lines were taken before the parser
 * asked to stop, since some results end reading and others do not. Small helpers build the JSON
 * lines, with or without the stream_event wrapper, because the parser has to accept both forms. A
 * second table checks how exit_error_text turns a program's exit status and standard error into a
 * message, or into nothing.
 */
#include "ai/providers/cli_output.hpp"

#include <gtest/gtest.h>

#include "ai/providers/cli_events.hpp"

namespace vexo::ai::providers::cli {
namespace {

using cli_test::describe_events;
using Strings = std::vector<std::string>;

struct ParseCase {
  const char* name;
  Strings lines;
  bool thinking;
  Strings expected;
  std::size_t lines_read;  // how many lines are handled before the parser asks to stop
};

// Runs the lines through one parser as the reader does: stop at the first line that ends reading.
std::pair<Strings, std::size_t> cli_parse_all(const Strings& lines, bool thinking) {
  // One parser serves the whole list because a tool call is spread over several lines and its
  // state must last from start to stop.
  OutputParser parser(thinking);
  std::vector<StreamEvent> events;
  std::size_t read = 0;
  for (const auto& line : lines) {
    // Counted before the line is handled, so the line that ends reading is included: a success
    // result followed by a text delta gives 1.
    ++read;
    if (!parser.handle_line(line, events)) break;
  }
  return {describe_events(events), read};
}

// The event is pasted in unescaped, so it has to be JSON text already.
std::string cli_wrap(const std::string& event) { return R"({"type":"stream_event","event":)" + event + "}"; }

const std::string kCliTextDelta =
    R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})";
const std::string kCliToolStart =
    R"({"type":"content_block_start","content_block":{"type":"tool_use","id":"I","name":"N","input":{}}})";
// The start line above carries no index and this one says 1, yet the stop is still expected to
// finish the open call.
const std::string kCliStop = R"({"type":"content_block_stop","index":1})";

// Dumping the fragment as a JSON string adds the quotes and escapes it needs inside the line. That
// lets a test pass incomplete JSON, such as an object cut off after its first key, while the line
// itself stays valid.
std::string cli_json_delta(const std::string& partial) {
  return R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":)" +
         nlohmann::json(partial).dump() + "}}";
}

TEST(CliOutputTest, LinesGiveEvents) {
  // Expected tool inputs and error objects list their keys alphabetically, because nlohmann::json
  // sorts object keys when it dumps them. The fragments {"path": and "a.txt", "n": 2} thus join
  // into {"n":2,"path":"a.txt"}. A tool call gives its event at the stop line, so a second stop
  // without a new start adds nothing. In the skipped-lines case only the last of 15 lines gives an
  // event, which shows that blanks around a line are accepted but trailing text is not.
  const ParseCase cases[] = {
      {"wrapped text delta", {cli_wrap(kCliTextDelta)}, false, {"text:Hi"}, 1},
      {"bare text delta", {kCliTextDelta}, false, {"text:Hi"}, 1},
      {"empty or missing text gives nothing",
       {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":""}})",
        R"({"type":"content_block_delta","delta":{"type":"text_delta"}})"},
       false,
       {},
       2},
      {"thinking with the flag, empty text included",
       {R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"hmm"}})",
        R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":""}})"},
       true,
       {"thinking:hmm", "thinking:"},
       2},
      {"thinking without the flag",
       {R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"hmm"}})"},
       false,
       {},
       1},
      {"tool call assembled from fragments",
       {cli_wrap(kCliToolStart), cli_wrap(cli_json_delta(R"({"path":)")), cli_json_delta(R"( "a.txt", "n": 2})"),
        cli_wrap(kCliStop)},
       false,
       {R"(tool:I|N|{"n":2,"path":"a.txt"})"},
       4},
      {"tool call without fragments has an empty object", {kCliToolStart, kCliStop}, false, {"tool:I|N|{}"}, 2},
      {"fragments that stop halfway give an empty object",
       {kCliToolStart, cli_json_delta(R"({"path": "a)"), kCliStop},
       false,
       {"tool:I|N|{}"},
       3},
      {"tool block without id or name",
       {R"({"type":"content_block_start","content_block":{"type":"tool_use","id":7}})", kCliStop},
       false,
       {"tool:||{}"},
       2},
      {"fragment and stop without a tool call",
       {cli_json_delta("{}"), kCliStop, R"({"type":"content_block_start","content_block":{"type":"text"}})", kCliStop},
       false,
       {},
       4},
      {"a second start replaces an unfinished call",
       {kCliToolStart, cli_json_delta(R"({"a":1})"),
        R"({"type":"content_block_start","content_block":{"type":"tool_use","id":"J","name":"M"}})",
        cli_json_delta(R"({"b":2})"), kCliStop, kCliStop},
       false,
       {R"(tool:J|M|{"b":2})"},
       6},
      {"error lines: object, string, missing; reading goes on",
       {R"({"type":"error","error":{"type":"overloaded","message":"busy"}})", R"({"type":"error","error":"bad"})",
        R"({"type":"error"})", kCliTextDelta},
       false,
       {R"(error:{"message":"busy","type":"overloaded"})", R"(error:"bad")", "error:CLI error", "text:Hi"},
       4},
      {"success result ends reading",
       {R"({"type":"result","subtype":"success","result":"ignored"})", kCliTextDelta},
       false,
       {"done"},
       1},
      {"maximum turns result ends reading",
       {cli_wrap(R"({"type":"result","subtype":"error_max_turns"})"), kCliTextDelta},
       false,
       {"done"},
       1},
      {"other results give their text and reading goes on",
       {R"({"type":"result","subtype":"error_during_execution","result":"partial"})",
        R"({"type":"result","result":""})", R"({"type":"result","subtype":"x","result":{"a":1}})", kCliTextDelta},
       false,
       {"text:partial", "text:", "text:Hi"},
       4},
      {"lines that are skipped",
       {"", "plain text", "   ", "[1,2]", R"("text")", R"({"type":5})", R"({"type":"Content_Block_Delta"})",
        R"({"type":"stream_event","delta":{"type":"text_delta","text":"x"}})", R"({"type":"ping"})",
        R"({"type":"system","subtype":"init"})", R"({"type":"message_start","message":{}})",
        R"({"type":"content_block_delta","delta":{"type":"unknown_delta","text":"x"}})", kCliTextDelta + " trailing",
        cli_wrap(R"({"delta":{"type":"text_delta","text":"x"}})"), "  " + kCliTextDelta + "  "},
       false,
       {"text:Hi"},
       15},
  };
  for (const auto& c : cases) {
    const auto [events, read] = cli_parse_all(c.lines, c.thinking);
    EXPECT_EQ(events, c.expected) << c.name;
    // Checked apart from the events, since a parser that stopped too late could still give the
    // right events if the extra lines produced none.
    EXPECT_EQ(read, c.lines_read) << c.name;
  }
}

TEST(CliOutputTest, ExitErrorText) {
  using platform::process::Error;
  using platform::process::ExitStatus;
  struct Case {
    const char* name;
    // Holds either how the program ended or the error met while waiting for it; the two lead to
    // different results below.
    std::expected<ExitStatus, Error> status;
    std::string stderr_text;
    std::optional<std::string> expected;
  };
  // ExitStatus takes the exit code first and the signal second. No message is expected for code 0,
  // even with text on standard error, nor when the wait failed or neither code nor signal is
  // known. A signal counts as a failure just like a non-zero code.
  const Case cases[] = {
      {"success", ExitStatus{0, std::nullopt}, "noise", std::nullopt},
      {"failure without stderr", ExitStatus{1, std::nullopt}, "", "claude exited with error"},
      {"failure with stderr", ExitStatus{2, std::nullopt}, "boom", "claude exited with error: boom"},
      {"ended by a signal", ExitStatus{std::nullopt, 9}, "", "claude exited with error"},
      {"wait failed", std::unexpected(Error{Error::Kind::Io, "wait failed"}), "boom", std::nullopt},
      {"status collected elsewhere", ExitStatus{}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exit_error_text("claude", c.status, c.stderr_text), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vexo::ai::providers::cli
