// The chat road's own cost, in one process over real loopback sockets: the HTTP server and its pipeline, the
// /ws endpoint, chat dispatch on its lane, the agent runner with a model that answers at once, and the client
// hub. Measured: the latency the application adds between a model's streamed event and the client's frame,
// without the 75 ms text batching window (on thinking deltas, which are never batched, and on text deltas that
// come after the window has passed), and how long one run takes to reach 100 connected clients.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/lanes.hpp"
#include "agent/orchestration/concurrency.hpp"
#include "agent/runner.hpp"
#include "auth/jwt.hpp"
#include "common/random.hpp"
#include "config/app_config.hpp"
#include "db/pool.hpp"
#include "net/http_server.hpp"
#include "net/ws_client.hpp"
#include "pakt/hooks.hpp"
#include "server/app_state.hpp"
#include "server/client_hub.hpp"
#include "server/http/http_app.hpp"
#include "server/ws/routes.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vexo;
using Json = nlohmann::json;
using Steady = std::chrono::steady_clock;

constexpr std::chrono::seconds kBenchWait{30};
constexpr std::string_view kPacedPrompt = "paced";
constexpr std::string_view kPacedTextPrompt = "paced text";

// The model. A prompt that says "paced" opens a stream that gives one thinking delta ("paced text": one text
// delta) each time the benchmark asks for one, stamping the instant it hands the event over, and ends when
// told; any other prompt gets a short answer of 20 text deltas at once.
class BenchModel final : public ai::Provider {
 public:
  ~BenchModel() override {
    std::vector<std::jthread> pumps;
    {
      std::lock_guard lock(mutex_);
      finish_ = true;
      pumps.swap(pumps_);
    }
    changed_.notify_all();
  }

  std::string_view id() const override { return "bench"; }
  bool handles_tools() const override { return false; }
  bool supports_tool_result_images() const override { return true; }

  std::expected<ai::StreamReceiver, ai::ProviderError> stream(const ai::ChatRequest& request,
                                                              std::stop_token stop) override {
    auto [sender, receiver] = ai::stream_channel();
    const bool paced =
        !request.messages.empty() && request.messages.back().content.find(kPacedPrompt) != std::string::npos;
    if (!paced) {
      for (int i = 0; i < 20; ++i) sender.send(ai::StreamEvent::text_delta("word" + std::to_string(i) + " "));
      sender.send(ai::StreamEvent::done());
      return std::move(receiver);
    }
    std::lock_guard lock(mutex_);
    finish_ = false;
    opened_ = true;
    wanted_ = 0;
    paced_text_ = request.messages.back().content.find(kPacedTextPrompt) != std::string::npos;
    pumps_.emplace_back([this, sender = std::move(sender), stop]() mutable { pump(sender, stop); });
    changed_.notify_all();
    return std::move(receiver);
  }

  // Waits until a paced stream is open.
  bool wait_open() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBenchWait, [this] { return opened_; });
  }
  // Asks the open stream for the delta numbered n.
  void request(std::uint64_t n) {
    {
      std::lock_guard lock(mutex_);
      wanted_ = n;
    }
    changed_.notify_all();
  }
  // When the delta asked for last was handed to the run.
  Steady::time_point sent_at() const { return Steady::time_point(Steady::duration(sent_at_.load())); }
  // Ends the paced stream (a done event, then the channel closes).
  void finish() {
    {
      std::lock_guard lock(mutex_);
      finish_ = true;
      opened_ = false;
    }
    changed_.notify_all();
  }

 private:
  void pump(ai::StreamSender& sender, std::stop_token stop) {
    std::uint64_t sent = 0;
    while (true) {
      std::unique_lock lock(mutex_);
      if (!changed_.wait(lock, stop, [&] { return finish_ || wanted_ != sent; }) || finish_) break;
      sent = wanted_;
      const bool text = paced_text_;
      lock.unlock();
      sent_at_.store(Steady::now().time_since_epoch().count());
      sender.send(text ? ai::StreamEvent::text_delta(std::to_string(sent))
                       : ai::StreamEvent::thinking(std::to_string(sent)));
    }
    sender.send(ai::StreamEvent::done());
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t wanted_ = 0;
  bool finish_ = false;
  bool opened_ = false;
  bool paced_text_ = false;
  std::atomic<Steady::rep> sent_at_{0};
  std::vector<std::jthread> pumps_;
};

// The server side as start-up wires it, with the benchmark's model as the only provider.
struct BenchServer {
  test::TempDataDir dir;
  std::shared_ptr<BenchModel> model = std::make_shared<BenchModel>();
  std::shared_ptr<server::AppState> state;
  std::optional<server::HttpApp> app;
  std::unique_ptr<net::HttpServer> http;
  std::string token;

  BenchServer() {
    auto pool = db::open_database((dir.path() / "data" / "vexo.db").string());
    if (!pool) throw std::runtime_error(pool.error().message());
    auto config = config::Config::defaults();
    config.auth.access_secret = common::random::hex_token(32);
    state = std::make_shared<server::AppState>(config, *pool);
    state->hub = std::make_shared<server::ClientHub>();
    state->lanes = std::make_shared<agent::LaneManager>();
    state->concurrency =
        std::make_shared<agent::orchestration::ConcurrencyController>(agent::orchestration::ConcurrencyOptions{
            .hardware_threads = 8, .probe = {}, .clock = nullptr, .run_probe = false});
    state->selector = std::make_shared<agent::memory::selector::ModelSelector>(config::ModelsConfig{});
    state->current_run = std::make_shared<agent::CurrentRun>();
    state->app_hooks = std::make_shared<pakt::HookDispatcher>();
    state->active_roles = std::make_shared<agent::SharedRoles>();
    state->tools = std::make_shared<tools::ToolRegistry>(tools::ToolPolicy{});
    state->pending_approvals = std::make_shared<server::PendingRequests<bool>>();
    state->pending_questions = std::make_shared<server::PendingRequests<std::string>>();
    agent::RunExtensions extensions;
    extensions.memory = std::make_shared<agent::MemoryServices>();         // no extraction after each run
    extensions.objectives = std::make_shared<agent::ObjectiveDetector>();  // nor a detection call per run
    agent::RunServices services{
        .sessions = agent::SessionStore(*pool),
        .providers = std::make_shared<agent::ProviderList>(),
        .tools = state->tools,
        .db = *pool,
        .selector = state->selector,
        .concurrency = state->concurrency,
        .hooks = state->app_hooks,
        .roles = state->active_roles,
        .skills = std::nullopt,
        .clock = nullptr,
        .extensions = std::move(extensions),
    };
    services.providers->replace({model});
    state->runner = std::make_shared<agent::Runner>(std::move(services), state->current_run);

    auto sockets = std::make_shared<server::WsHandlers>();
    server::ws::add_routes(*sockets);
    app.emplace(state, config.auth.access_secret, false, nullptr, std::move(sockets));
    auto started = net::HttpServer::start({}, app->handler());
    if (!started) throw std::runtime_error(started.error().message);
    http = std::move(*started);
    app->set_port(http->port());

    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    token =
        auth::sign_token({"bench@example.com", now + 24 * 3600, now, "bench-user"}, config.auth.access_secret).value();
  }

  ~BenchServer() {
    http->stop();
    state->hub->close();
  }

  static BenchServer& instance() {
    static BenchServer server;
    return server;
  }
};

// A signed-in /ws client.
class BenchClient {
 public:
  explicit BenchClient(const BenchServer& server) {
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.http->port()) + "/ws";
    auto connected = net::ws_connect(url);
    if (!connected) throw std::runtime_error("ws connect: " + connected.error().message);
    socket_ = std::move(*connected);
    (void)next();  // the welcome
    send(Json{{"type", "auth"}, {"data", {{"token", server.token}}}});
    if (!wait_for("\"type\":\"auth_ok\"")) throw std::runtime_error("no auth_ok");
  }

  void send(const Json& frame) {
    if (!socket_->send_text(frame.dump())) throw std::runtime_error("ws send failed");
  }
  void chat(const std::string& session, const std::string& prompt) {
    send(Json{{"type", "chat"},
              {"message_id", common::random::uuid_v4()},
              {"data", {{"session_id", session}, {"prompt", prompt}}}});
  }
  // The next frame's text, or nothing when none came in time or the connection ended.
  std::optional<std::string> next(std::stop_token stop = {}) {
    auto message = socket_->receive(stop, std::chrono::milliseconds(kBenchWait));
    if (!message) return std::nullopt;
    return std::move(message->data);
  }
  // Reads until a frame holding every one of the given pieces; false when none came.
  bool wait_for(std::string_view a, std::string_view b = {}) {
    while (auto text = next()) {
      if (text->find(a) != std::string::npos && text->find(b) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::unique_ptr<net::WebSocket> socket_;
};

double bench_percentile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1));
  return samples[index];
}

// Latency samples of one benchmark, reported as percentile counters in the given unit.
class BenchSamples {
 public:
  BenchSamples(benchmark::State& state, double per_second, std::string unit)
      : state_(state), per_second_(per_second), unit_(std::move(unit)) {
    samples_.reserve(static_cast<std::size_t>(state.max_iterations));
  }
  void add(std::chrono::duration<double> took) {
    state_.SetIterationTime(took.count());
    samples_.push_back(took.count() * per_second_);
  }
  void report(bool with_max = false) {
    state_.counters["p50_" + unit_] = bench_percentile(samples_, 0.50);
    state_.counters["p99_" + unit_] = bench_percentile(samples_, 0.99);
    if (with_max) state_.counters["max_" + unit_] = bench_percentile(samples_, 1.0);
  }

 private:
  benchmark::State& state_;
  double per_second_;
  std::string unit_;
  std::vector<double> samples_;
};

// One iteration: the model hands one delta to the run; timed until the client holds its frame. `gap` passes
// (untimed) before each delta.
void bench_paced_deltas(benchmark::State& state, std::string_view prompt, std::string_view frame_type,
                        std::chrono::milliseconds gap) {
  auto& server = BenchServer::instance();
  BenchClient client(server);
  static int round = 0;
  const std::string session = "latency-" + std::to_string(++round);
  client.chat(session, std::string(prompt) + " please");
  if (!server.model->wait_open()) {
    state.SkipWithError("the paced stream did not open");
    return;
  }
  const std::string type = "\"type\":\"" + std::string(frame_type) + "\"";
  BenchSamples samples(state, 1e6, "us");
  std::uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    const std::string content = "\"content\":\"" + std::to_string(n) + "\"";
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
    server.model->request(n);
    if (!client.wait_for(type, content)) {
      state.SkipWithError("the delta's frame did not arrive");
      break;
    }
    samples.add(Steady::now() - server.model->sent_at());
  }
  server.model->finish();
  (void)client.wait_for("\"type\":\"chat_complete\"", session);
  samples.report(/*with_max=*/true);
}

// Thinking deltas are sent on as they come.
void BM_ThinkingDeltaToClientFrame(benchmark::State& state) {
  bench_paced_deltas(state, kPacedPrompt, "thinking", std::chrono::milliseconds(0));
}
BENCHMARK(BM_ThinkingDeltaToClientFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);

// Text deltas 80 ms apart: each is past the 75 ms batching window, so each is flushed as it arrives.
void BM_TextDeltaPastTheWindowToClientFrame(benchmark::State& state) {
  bench_paced_deltas(state, kPacedTextPrompt, "chat_stream", std::chrono::milliseconds(80));
}
BENCHMARK(BM_TextDeltaPastTheWindowToClientFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// The last leg alone, for comparison: an event published on the client hub until the client holds its frame.
void BM_HubEventToClientFrame(benchmark::State& state) {
  auto& server = BenchServer::instance();
  BenchClient client(server);
  BenchSamples samples(state, 1e6, "us");
  std::uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    const std::string content = "\"content\":\"" + std::to_string(n) + "\"";
    const auto sent = Steady::now();
    server.state->hub->send("bench_probe", Json{{"content", std::to_string(n)}});
    if (!client.wait_for("\"type\":\"bench_probe\"", content)) {
      state.SkipWithError("the hub event did not arrive");
      break;
    }
    samples.add(Steady::now() - sent);
  }
  samples.report();
}
BENCHMARK(BM_HubEventToClientFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);

// One iteration: a chat frame from one client until every one of 100 connected clients has the run's
// "chat_complete" (chat_ack, chat_created, one chat_stream and chat_complete reach each of them).
void BM_OneRunToHundredClients(benchmark::State& state) {
  constexpr int kClients = 100;
  auto& server = BenchServer::instance();
  std::vector<std::unique_ptr<BenchClient>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<BenchClient>(server));

  std::mutex mutex;
  std::condition_variable done;
  int completed = 0;
  std::vector<std::jthread> readers;
  for (auto& client : clients) {
    readers.emplace_back([&, raw = client.get()](std::stop_token stop) {
      while (!stop.stop_requested()) {
        auto text = raw->next(stop);
        if (!text) continue;
        if (text->find("\"type\":\"chat_complete\"") == std::string::npos) continue;
        std::lock_guard lock(mutex);
        ++completed;
        done.notify_all();
      }
    });
  }

  static int round = 0;
  int expected = 0;
  BenchSamples samples(state, 1e3, "ms");
  for (auto _ : state) {
    expected += kClients;
    const auto start = Steady::now();
    clients.front()->chat("fanout-" + std::to_string(++round), "hello");
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, kBenchWait, [&] { return completed >= expected; })) {
      state.SkipWithError("not every client saw chat_complete");
      break;
    }
    samples.add(Steady::now() - start);
  }
  for (auto& reader : readers) reader.request_stop();
  readers.clear();
  samples.report();
}
BENCHMARK(BM_OneRunToHundredClients)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
