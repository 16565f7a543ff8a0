// The web UI's numbers with the built program, a fake model service and headless chromium: the first page's
// JavaScript and CSS gzipped, the time from navigation to the chat list drawn, and for a 20,000-token Markdown
// reply streamed paced (as a model writes) and at full speed: the main-thread work per streamed event at its
// end, and the page's busy time and longest task while it streams and after it. Run it on two cores to compare
// with the targets (200 KB, 300 ms, 2 ms per event, no task over 100 ms): taskset -c 0,1 vexo_ui_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "platform/process.hpp"

namespace {

using Json = nlohmann::json;
namespace e2e = vexo::test::e2e;

constexpr const char* kEmail = "bench@example.com";
constexpr const char* kPassword = "bench password 1";
constexpr const char* kFinalWords = "End of the long reply.";

// About 20,000 tokens of Markdown (headings, emphasis, lists, code), in deltas of a few tokens each.
std::vector<std::string> long_reply() {
  std::vector<std::string> deltas;
  for (int section = 1; section <= 250; ++section) {
    const std::string n = std::to_string(section);
    for (const std::string& piece : std::vector<std::string>{
             "## Part " + n + "\n\n", "Some **bold** words, ", "some `inline code` and ",
             "a [link](https://example.com/" + n, ") in a sentence that ", "goes on for a while ",
             "before it ends.\n\n", "- first item " + n + "\n", "- second item\n", "- third item\n\n",
             "```js\nconst value" + n + " = ", n + " * 2;\n", "console.log(value" + n + ");\n```\n\n"}) {
      deltas.push_back(piece);
    }
  }
  deltas.push_back(kFinalWords);
  return deltas;
}

// The counters of one streamed reply, named with its prefix.
void reply_counters(benchmark::State& state, const std::string& prefix, const Json& reply) {
  state.counters[prefix + "stream_events"] = reply["streamEvents"].get<double>();
  state.counters[prefix + "stream_event_p95_ms"] = reply["streamEventP95Ms"].get<double>();
  state.counters[prefix + "stream_event_max_ms"] = reply["streamEventMaxMs"].get<double>();
  state.counters[prefix + "stream_event_with_drawing_p95_ms"] = reply["streamEventWithDrawingP95Ms"].get<double>();
  for (const char* phase : {"during", "after"}) {
    const Json& tasks = reply[phase];
    if (!tasks.is_object()) continue;
    state.counters[prefix + phase + "_span_ms"] = tasks["spanMs"].get<double>();
    state.counters[prefix + phase + "_busy_ms"] = tasks["busyMs"].get<double>();
    state.counters[prefix + phase + "_longest_task_ms"] = tasks["longestTaskMs"].get<double>();
  }
}

void BM_WebUiNumbers(benchmark::State& state) {
  // The same reply twice: paced as a model writes it, and as fast as the server passes it on.
  e2e::CompletionScript paced;
  paced.prompt_marker = "marker-bench-paced";
  paced.answer_deltas = long_reply();
  paced.delta_pause = std::chrono::milliseconds(4);
  e2e::CompletionScript fast = paced;
  fast.prompt_marker = "marker-bench-fast";
  fast.delta_pause = std::chrono::milliseconds(0);
  e2e::FakeCompletions model(std::vector<e2e::CompletionScript>{paced, fast});
  e2e::RunningApp app(
      e2e::ProviderProfile{.api_key = "sk-bench-0123456789", .model = "deepseek-chat", .base_url = model.base_url()});
  if (!app.ok()) {
    state.SkipWithError(app.error().c_str());
    return;
  }
  const Json account{{"email", kEmail}, {"password", kPassword}, {"name", "Bench"}};
  const auto admin = app.api_send("POST", "/setup/admin", account.dump(), std::nullopt);
  const auto token = admin ? Json::parse(admin->body, nullptr, false).value("token", std::string()) : std::string();
  if (token.empty() || !app.api_send("POST", "/setup/complete", "", token)) {
    state.SkipWithError("first run failed");
    return;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(app.port()) + "/";
  for (auto _ : state) {
    vexo::platform::process::Command command;
    command.program = "node";
    command.args = {std::string(VEXO_WEB_DIR) + "/bench/ui_numbers.mjs",
                    url,
                    kEmail,
                    kPassword,
                    "Write a long report marker-bench-paced",
                    "Write a long report marker-bench-fast",
                    kFinalWords};
    command.cwd = VEXO_WEB_DIR;
    auto child = vexo::platform::process::Process::spawn(command);
    if (!child) {
      state.SkipWithError(child.error().message().c_str());
      return;
    }
    auto output = child->read_until_exit({.max_bytes = 1 << 20, .timeout = std::chrono::minutes(10)});
    const Json report = output ? Json::parse(output->out, nullptr, false) : Json();
    if (!report.is_object() || !report.value("ok", false)) {
      state.SkipWithError(output ? (output->out + output->err).c_str() : output.error().message().c_str());
      return;
    }
    state.counters["first_page_gzip_KB"] = report["firstPageGzipBytes"].get<double>() / 1024.0;
    state.counters["chat_list_drawn_ms_median"] = report["chatListDrawnMs"]["median"].get<double>();
    state.counters["chat_list_drawn_ms_worst"] = report["chatListDrawnMs"]["worst"].get<double>();
    reply_counters(state, "paced_", report["paced"]);
    reply_counters(state, "full_speed_", report["fullSpeed"]);
  }
}
BENCHMARK(BM_WebUiNumbers)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
