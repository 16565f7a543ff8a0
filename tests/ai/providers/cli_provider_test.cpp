// The command-line provider against fake "claude", "codex" and "gemini" programs: shell scripts that record
// their arguments and standard input and print scripted output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "ai/providers/cli.hpp"
#include "ai/providers/cli_events.hpp"
#include "common/log.hpp"
#include "support/temp_dir.hpp"

namespace vexo::ai::providers {
namespace {

using cli_test::describe_event;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// A folder of fake programs. Each records its arguments (NUL-separated, so an empty argument shows) to
// <name>.argv and its standard input to <name>.stdin, then runs the scripted body.
class CliFakePrograms {
 public:
  // The script empties the .argv file first, so that file exists even when no arguments were
  // given. It then reads standard input to its end before the body runs, so the body prints
  // nothing until the provider has closed the input. The body may use $dir, the folder of the
  // script.
  std::filesystem::path add(const std::string& name, const std::string& body) {
    const std::string script = "#!/bin/sh\ndir=\"$(dirname \"$0\")\"\n: > \"$dir/" + name + ".argv\"\n" +
                               "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$dir/" + name + ".argv\"; done\n" +
                               "cat > \"$dir/" + name + ".stdin\"\n" + body + "\n";
    return add_raw(name, script);
  }
  // A script written as given, for programs that do not record their input first.
  std::filesystem::path add_raw(const std::string& name, const std::string& script) {
    const auto path = dir_.write(name, script);
    // The provider starts the script directly through its #! line, which needs the execute
    // permission.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  // Tells only about programs made with add(), because scripts from add_raw() need not write an
  // .argv file.
  bool ran(const std::string& name) const { return std::filesystem::exists(dir_.path() / (name + ".argv")); }
  Strings argv(const std::string& name) const {
    const std::string raw = dir_.read(name + ".argv");
    Strings out;
    std::size_t start = 0;
    // Each argument ends with a NUL, so the bytes "a", NUL, NUL split into "a" and an empty
    // argument. An empty file gives an empty list.
    for (std::size_t end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1) {
      out.push_back(raw.substr(start, end - start));
    }
    return out;
  }
  std::string stdin_text(const std::string& name) const { return dir_.read(name + ".stdin"); }
  std::string file(const std::string& name) const { return dir_.read(name); }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  test::TempDir dir_;
};

// Every event until the channel closes; fails the test when it does not close in time.
Strings cli_collect(StreamReceiver& receiver, std::chrono::milliseconds limit = 10s) {
  Strings events;
  // One deadline covers the whole stream, so a program that keeps sending events slowly cannot
  // extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto event = receiver.receive({}, deadline - std::chrono::steady_clock::now());
    if (!event) {
      // A timeout is recorded as a failure but the events so far are still returned, so the
      // caller's comparison shows how far the stream got. ASSERT_EQ would not compile here, as it
      // needs a function returning void.
      EXPECT_EQ(event.error(), common::RecvError::Closed) << "channel still open";
      return events;
    }
    events.push_back(describe_event(*event));
  }
}

ChatMessage cli_message(std::string role, std::string content) {
  ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

// Gives the field from the first matching record that has it, so a test needs a fresh capture for
// each run it looks at. "<missing>" covers both an absent record and an absent field, and the last
// test polls for it to change.
std::string cli_field(const common::log::Capture& capture, std::string_view message, std::string_view key) {
  for (const auto& record : capture.records()) {
    if (record.message != message || record.target != "vexo_ai::providers::cli") continue;
    for (const auto& field : record.fields) {
      if (field.key == key) return field.value;
    }
  }
  return "<missing>";
}

// The fake programs never open this path; it only has to match the literal in the argument list
// below.
const std::filesystem::path kMcpConfig = "/data/agent-mcp.json";

// Compared as a whole, so the order counts. The empty string after --tools must arrive as an
// argument of its own; if it were dropped, --mcp-config would be taken as the value of --tools.
const Strings kClaudeFixed = {"--print",
                              "--verbose",
                              "--output-format",
                              "stream-json",
                              "--include-partial-messages",
                              "--dangerously-skip-permissions",
                              "--tools",
                              "",
                              "--mcp-config",
                              "/data/agent-mcp.json",
                              "--strict-mcp-config",
                              "--allowedTools",
                              "mcp__vexo-agent__*"};

// Takes the first list by value, so the shared fixed arguments stay unchanged.
Strings cli_concat(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CliProviderTest, DefinitionsAnswerTheProviderQuestions) {
  const auto claude = CliProvider::claude("/opt/claude", kMcpConfig);
  const auto codex = CliProvider::codex("/opt/codex");
  const auto gemini = CliProvider::gemini("/opt/gemini");
  EXPECT_EQ(claude.id(), "claude-code");
  EXPECT_EQ(codex.id(), "codex-cli");
  EXPECT_EQ(gemini.id(), "gemini-cli");
  // The casts give the list a single element type and make the questions go through the Provider
  // interface.
  for (const Provider* p : {static_cast<const Provider*>(&claude), static_cast<const Provider*>(&codex),
                            static_cast<const Provider*>(&gemini)}) {
    EXPECT_TRUE(p->handles_tools());
    EXPECT_FALSE(p->supports_tool_result_images());
    EXPECT_EQ(p->aux_text(), "");
  }
}

TEST(CliProviderTest, ProgramsGetTheirArgumentsAndTranscript) {
  CliFakePrograms fakes;
  const auto claude_path = fakes.add("claude", "exit 0");
  const auto codex_path = fakes.add("codex", "exit 0");
  const auto gemini_path = fakes.add("gemini", "exit 0");

  const std::vector<ChatMessage> conversation = {cli_message("user", "A"), cli_message("assistant", "B"),
                                                 cli_message("user", "C")};
  // This text is 33 bytes long. With the system part in front, claude reads 53 bytes, while the
  // logged prompt length stays 33.
  const std::string transcript = "[User]\nA\n\n[Assistant]\nB\n\n[User]\nC";
  struct Case {
    const char* name;
    CliProvider provider;
    std::string model;
    bool thinking;
    std::string system;
    std::vector<ChatMessage> messages;
    Strings argv;
    std::string stdin_text;
  };
  // The same conversation goes to the three programs, so the rows differ only in what the provider
  // adds. Claude gets the system text as a leading [System] part of its input and the thinking
  // flag as an effort of high or low. Codex and gemini show neither, and gemini drops the model as
  // well.
  const Case cases[] = {
      {"claude with model, system and thinking", CliProvider::claude(claude_path, kMcpConfig), "opus-4.1", true,
       "Be brief.", conversation, cli_concat(kClaudeFixed, {"--model", "opus-4.1", "--effort", "high"}),
       "[System]\nBe brief.\n\n" + transcript},
      {"claude without model or thinking", CliProvider::claude(claude_path, kMcpConfig), "", false, "", conversation,
       cli_concat(kClaudeFixed, {"--effort", "low"}), transcript},
      {"codex gets the model but no system prompt",
       CliProvider::codex(codex_path),
       "gpt-5/codex:latest",
       true,
       "Be brief.",
       conversation,
       {"--full-auto", "--model", "gpt-5/codex:latest"},
       transcript},
      {"gemini gets neither",
       CliProvider::gemini(gemini_path),
       "gemini-pro",
       true,
       "Be brief.",
       conversation,
       {},
       transcript},
      {"empty conversation sends empty input", CliProvider::gemini(gemini_path), "", false, "", {}, {}, ""},
  };
  for (const auto& c : cases) {
    ChatRequest request;
    request.model = c.model;
    request.thinking = c.thinking;
    request.system = c.system;
    request.messages = c.messages;
    // Temperature and token limit are set although no expected argument list mentions them, which
    // shows that they are not passed on.
    request.temperature = 0.7;
    request.max_tokens = 100;
    // Created before the stream starts, so that the record of the launch is caught, and anew for
    // each case because cli_field returns the first match.
    const common::log::Capture capture;
    auto receiver = const_cast<CliProvider&>(c.provider).stream(request);
    ASSERT_TRUE(receiver) << c.name << ": " << receiver.error().message();
    // The fakes print nothing, so this single "done" comes from the end of the stream and not from
    // a result line.
    EXPECT_EQ(cli_collect(*receiver), Strings{"done"}) << c.name;
    // The records are named after the fake, so command() must return the name under which it was
    // added.
    const std::string name = c.provider.command();
    EXPECT_EQ(fakes.argv(name), c.argv) << c.name;
    EXPECT_EQ(fakes.stdin_text(name), c.stdin_text) << c.name;
    // The logged prompt length is the transcript's alone, without the system part.
    EXPECT_EQ(cli_field(capture, "running CLI command", "prompt_len"),
              std::to_string(c.stdin_text.empty() ? 0 : transcript.size()))
        << c.name;
    // The length is that of the request, 9 for "Be brief.", and is logged for codex and gemini
    // too, although their input leaves that text out.
    EXPECT_EQ(cli_field(capture, "running CLI command", "system_len"), std::to_string(c.system.size())) << c.name;
    // Read as soon as the channel has closed, so the provider has to log the exit before it closes
    // the channel.
    EXPECT_EQ(cli_field(capture, "CLI command finished", "status"), "exit code 0") << c.name;
  }
}

TEST(CliProviderTest, OutputBecomesEventsAndTheExitIsReported) {
  // Makes one line of over 20,000 bytes, which the reader may receive in pieces. An é stands on
  // either side of it, the first as a JSON escape and the second as raw UTF-8, so lost or damaged
  // ends would show.
  const std::string long_text(20000, 'x');
  struct Case {
    const char* name;
    std::string body;
    bool thinking;
    Strings expected;
  };
  // The expected order is the events from the output, then an error if the program failed, then a
  // final "done". A success result adds its own "done" before these, which is why some rows have
  // two, and text printed after it is dropped. Line feeds at the end of standard error are
  // trimmed, so "boom" followed by two of them is reported as "boom". The byte written as \377 is
  // never valid in UTF-8; the line after it is lost, but the exit code of 0 still gives no error.
  const Case cases[] = {
      {"stream-json answer with a tool call, a long line and CRLF ends",
       "printf '%s\\r\\n' '{\"type\":\"system\",\"subtype\":\"init\"}'\n"
       "cat <<'OUT'\n"
       R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"why"}}})"
       "\n"
       R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"h\u00e9 )" +
           long_text + "é\"}}}\n" +
           R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","id":"t1","name":"mcp__vexo-agent__read"}}})"
           "\n"
           R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{\"path\":"}}})"
           "\n"
           R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"\"a\"}"}}})"
           "\n"
           R"({"type":"stream_event","event":{"type":"content_block_stop"}})"
           "\n"
           R"({"type":"result","subtype":"success","result":"done"})"
           "\n"
           R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"late"}}})"
           "\nOUT",
       true,
       {"thinking:why", "text:hé " + long_text + "é", R"(tool:t1|mcp__vexo-agent__read|{"path":"a"})", "done", "done"}},
      {"last line without a line feed is read",
       R"(printf '%s' '{"type":"content_block_delta","delta":{"type":"text_delta","text":"end"}}')",
       false,
       {"text:end", "done"}},
      {"non-zero exit with standard error",
       "echo '{\"type\":\"error\",\"error\":{\"type\":\"x\",\"message\":\"m\"}}'\n"
       "printf 'boom\\n\\n' >&2\nexit 3",
       false,
       {R"(error:{"message":"m","type":"x"})", "error:claude exited with error: boom", "done"}},
      {"non-zero exit after a success result",
       "echo '{\"type\":\"result\",\"subtype\":\"success\"}'\nexit 1",
       false,
       {"done", "error:claude exited with error", "done"}},
      {"plain text output", "echo hello\necho world", false, {"done"}},
      {"plain text output and a failed exit", "echo hello\nexit 1", false, {"error:claude exited with error", "done"}},
      {"output that is not UTF-8 ends reading",
       "echo '{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"a\"}}'\n"
       "printf '\\377\\n'\n"
       "echo '{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"b\"}}'",
       false,
       {"text:a", "done"}},
      {"ended by a signal", "kill -9 $$", false, {"error:claude exited with error", "done"}},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps the records of one run from being read in the next.
    CliFakePrograms fakes;
    auto provider = CliProvider::claude(fakes.add("claude", c.body), kMcpConfig);
    ChatRequest request;
    request.thinking = c.thinking;
    request.messages = {cli_message("user", "hi")};
    auto receiver = provider.stream(request);
    ASSERT_TRUE(receiver) << c.name;
    EXPECT_EQ(cli_collect(*receiver), c.expected) << c.name;
  }
}

TEST(CliProviderTest, InputAndOutputFlowTogether) {
  // The program prints far more than a pipe holds before it reads its (also large) input: the writer and
  // the reader must run side by side, and the slow consumer below holds the reader back meanwhile.
  CliFakePrograms fakes;
  // A line is a little over 1000 bytes, so 300 of them exceed 300,000 bytes, against the 64 KiB a
  // Linux pipe holds by default. The script puts the line in single quotes, so it must not contain
  // one.
  const std::string delta =
      R"({"type":"content_block_delta","delta":{"type":"text_delta","text":")" + std::string(1000, 'y') + "\"}}";
  // Written with add_raw() because the opening part of add() reads the whole input before
  // printing, and the two directions would then never be busy together.
  const auto path = fakes.add_raw("gemini", "#!/bin/sh\ni=0\nwhile [ $i -lt 300 ]; do echo '" + delta +
                                                "'; i=$((i+1)); done\ncat > \"$(dirname \"$0\")/gemini.stdin\"\n");
  auto provider = CliProvider::gemini(path);
  ChatRequest request;
  request.messages = {cli_message("user", std::string(300'000, 'q'))};
  auto receiver = provider.stream(request);
  ASSERT_TRUE(receiver);
  const Strings events = cli_collect(*receiver, 30s);
  // 300 deltas and the final "done". This is an ASSERT because back() on an empty list would be
  // undefined.
  ASSERT_EQ(events.size(), 301u);
  EXPECT_EQ(events.back(), "done");
  // The script writes this file before it exits, so it is complete once the stream has ended. Its
  // 300,007 bytes show that no input was lost while the output was blocked.
  EXPECT_EQ(fakes.stdin_text("gemini"), "[User]\n" + std::string(300'000, 'q'));
}

TEST(CliProviderTest, ProgramThatIgnoresItsInputStillReports) {
  // It exits without reading a prompt larger than the pipe: the failed write is ignored.
  CliFakePrograms fakes;
  // The result line has no subtype, so it gives its text and no "done" of its own; the one
  // expected below comes from the end of the stream.
  const auto path = fakes.add_raw("codex", "#!/bin/sh\necho '{\"type\":\"result\",\"result\":\"quick\"}'\nexit 0\n");
  auto provider = CliProvider::codex(path);
  ChatRequest request;
  // 1 MiB cannot fit into the pipe, so the writer is still busy when the program exits. Writing to
  // a pipe without a reader raises SIGPIPE, which by default would end the whole test process, so
  // the provider has to deal with it.
  request.messages = {cli_message("user", std::string(1 << 20, 'q'))};
  auto receiver = provider.stream(request);
  ASSERT_TRUE(receiver);
  EXPECT_EQ(cli_collect(*receiver), (Strings{"text:quick", "done"}));
}

TEST(CliProviderTest, RequestsThatCannotStartFailWithoutAChannel) {
  CliFakePrograms fakes;
  // A program that would run, so the cases with a bad model name can fail only because of that
  // name.
  const auto real = fakes.add("claude", "exit 0");
  struct Case {
    const char* name;
    CliProvider provider;
    std::string model;
    std::string message_prefix;
  };
  const Case cases[] = {
      {"program missing", CliProvider::claude(fakes.path() / "missing", kMcpConfig), "",
       "request error: failed to start claude: No such file or directory"},
      {"program path not absolute", CliProvider::claude("claude", kMcpConfig), "",
       "request error: failed to start claude: program path is not absolute"},
      {"model that reads as an option", CliProvider::claude(real, kMcpConfig), "--config=/tmp/x",
       "request error: invalid model name: --config=/tmp/x"},
      {"model with a space", CliProvider::codex(real), "gpt 5", "request error: invalid model name: gpt 5"},
      {"model with a newline", CliProvider::codex(real), "a\nb", "request error: invalid model name: a\nb"},
  };
  for (const auto& c : cases) {
    ChatRequest request;
    request.model = c.model;
    request.messages = {cli_message("user", "hi")};
    auto receiver = const_cast<CliProvider&>(c.provider).stream(request);
    ASSERT_FALSE(receiver) << c.name;
    // Failures to launch and refused model names share the Request kind; only the message tells
    // them apart.
    EXPECT_EQ(receiver.error().kind(), ProviderError::Kind::Request) << c.name;
    EXPECT_TRUE(receiver.error().message().starts_with(c.message_prefix))
        << c.name << ": " << receiver.error().message();
  }
  // A request cancelled before it starts runs nothing either.
  std::stop_source stopped;
  stopped.request_stop();
  auto provider = CliProvider::claude(real, kMcpConfig);
  auto cancelled = provider.stream(ChatRequest{}, stopped.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), ProviderError::Kind::Request);
  // This covers the model cases above as well, since the codex ones use the same script and would
  // have left the same record.
  EXPECT_FALSE(fakes.ran("claude"));
}

TEST(CliProviderTest, ModelNames) {
  // A name may start with a letter or digit and go on with signs such as '-', '.', '_', ':' and
  // '/'. A leading '-' is refused because the program could read the name as an option. The empty
  // name fails here too, yet a request without a model does start, so stream() has to treat that
  // case separately.
  const std::pair<const char*, bool> cases[] = {
      {"sonnet", true}, {"claude-3.5_x:1/b", true},
      {"9b", true},     {"-x", false},
      {".x", false},    {"", false},
      {"a b", false},   {"a;b", false},
      {"é", false},     {"a=b", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(cli_model_name_ok(name), ok) << name;
}

// Cancelling ends the program and everything it started within a second. The fake program and a child of
// its own hold the write end of a FIFO; the FIFO reports hang-up only once both are gone.
class CliCancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fifo_ = fakes_.path() / "alive";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    // O_NONBLOCK lets the read end open before any writer exists, where a plain open would wait.
    // It has to come first, since the script's own open for writing blocks until there is a
    // reader. O_CLOEXEC keeps the started programs from inheriting this end.
    reader_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader_, 0);
    // The background sleep inherits descriptor 3, so shell and child both hold the FIFO open. The
    // pid is written before "ready" is printed, so a test that has seen that event can read it.
    // The final wait keeps the shell alive until it is killed.
    program_ = fakes_.add("claude",
                          "exec 3>\"$dir/alive\"\necho $$ > \"$dir/pid\"\nsleep 60 &\n"
                          "echo '{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\","
                          "\"text\":\"ready\"}}'\nwait");
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, when the FIFO may not have
    // been opened.
    if (reader_ >= 0) ::close(reader_);
  }

  // Waits (up to the limit) for every writer of the FIFO to be gone.
  bool all_writers_gone(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{reader_, POLLIN, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
      // An interrupted poll is repeated with the time still left, not with the full limit.
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      // Hang-up means that the last writer has closed. Call this only after start(), whose "ready"
      // event proves that the FIFO was opened for writing.
      if (fd.revents & POLLHUP) return true;
      char sink[64];
      // Takes out pending bytes, since they would make poll return at once on every round until
      // the deadline.
      [[maybe_unused]] auto n = ::read(reader_, sink, sizeof sink);
    }
  }

  StreamReceiver start(std::stop_token stop) {
    // The provider is destroyed when start() returns while the program is still running, so a
    // stream must not depend on the provider that opened it.
    auto provider = CliProvider::claude(program_, kMcpConfig);
    ChatRequest request;
    request.messages = {cli_message("user", "hi")};
    auto receiver = provider.stream(request, std::move(stop));
    EXPECT_TRUE(receiver);
    // Takes "ready" out of the channel, so a later cli_collect sees only what follows the
    // cancellation.
    auto first = receiver->receive({}, 10s);
    EXPECT_TRUE(first);
    if (first) {
      EXPECT_EQ(describe_event(*first), "text:ready");
    }
    return std::move(*receiver);
  }

  // Returns 0 when no pid was recorded. The caller must rule that out, because kill() with pid 0
  // addresses the test's own process group and would succeed.
  int leader_pid() const {
    const std::string text = fakes_.file("pid");
    return text.empty() ? 0 : std::stoi(text);
  }

  CliFakePrograms fakes_;
  std::filesystem::path fifo_;
  std::filesystem::path program_;
  int reader_ = -1;
};

TEST_F(CliCancelTest, StopTokenKillsTheProgramGroup) {
  std::stop_source stop;
  auto receiver = start(stop.get_token());
  // Read before the stop request, while the program is known to have written it.
  const int pid = leader_pid();
  ASSERT_GT(pid, 0);
  stop.request_stop();
  EXPECT_TRUE(all_writers_gone(1000ms));
  // The stream still ends in order: the killed program counts as failed.
  EXPECT_EQ(cli_collect(receiver, 1s), (Strings{"error:claude exited with error", "done"}));
  // Collected, not left as a zombie.
  EXPECT_EQ(::kill(pid, 0), -1);
  // Signal 0 only asks whether the process exists. A zombie would still be found and kill would
  // return 0.
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(CliCancelTest, DroppingTheReceiverKillsTheProgramGroup) {
  // In place before the program starts, because the log is the only way left to learn how it ended
  // once the receiver is gone.
  const common::log::Capture capture;
  { auto receiver = start({}); }
  // No stop token was given, so dropping the receiver is the only thing that can have ended the
  // program before its 60-second sleep.
  EXPECT_TRUE(all_writers_gone(1000ms));
  // The reader still collects the program and logs how it ended; let it finish before the test ends.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // There is no channel left to wait on, so this polls the log. At the deadline it gives up, and
  // the check below then fails with "<missing>" instead of hanging.
  while (cli_field(capture, "CLI command finished", "status") == "<missing>" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  // Signal 9 is SIGKILL, so the program was killed outright and did not end by itself.
  EXPECT_EQ(cli_field(capture, "CLI command finished", "status"), "signal 9");
}

}  // namespace
}  // namespace vexo::ai::providers
