#pragma once
// A runner on a real migrated database with scripted providers, fake tools and a manual clock, plus a
// reader that drains a run's events while moving the clock on whenever the run sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>

#include "agent/run_loop.hpp"
#include "agent/runner.hpp"
#include "common/clock.hpp"
#include "pakt/hooks.hpp"
#include "support/migrated_db.hpp"

namespace vexo::agent::test_support {

using namespace std::chrono_literals;

// One scripted answer of a provider: an error of the call, or the events of a stream. A stream marked
// `hang` stays open after its events until the run lets go of it.
struct Script {
  std::variant<ai::ProviderError, std::vector<ai::StreamEvent>> answer;
  bool hang = false;
};

inline Script reply_text(std::string text) {
  return {std::vector<ai::StreamEvent>{ai::StreamEvent::text_delta(std::move(text)), ai::StreamEvent::done()}};
}
inline Script fail(ai::ProviderError error) { return {std::move(error)}; }
inline Script events(std::vector<ai::StreamEvent> list, bool hang = false) { return {std::move(list), hang}; }

// The ids of the providers called, in call order, across several providers.
class Journal {
 public:
  void add(std::string id) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(id));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class ScriptedProvider final : public ai::Provider {
 public:
  explicit ScriptedProvider(std::string id = "scripted", bool handles_tools = false)
      : id_(std::move(id)), handles_tools_(handles_tools) {}

  void add(Script script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
  }
  std::vector<ai::ChatRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t calls() const { return requests().size(); }
  void set_journal(std::shared_ptr<Journal> journal) { journal_ = std::move(journal); }

  std::string_view id() const override { return id_; }
  bool handles_tools() const override { return handles_tools_; }
  bool supports_tool_result_images() const override { return true; }

  std::expected<ai::StreamReceiver, ai::ProviderError> stream(const ai::ChatRequest& request,
                                                              std::stop_token stop) override {
    Script script{ai::ProviderError::request("no script left"), false};
    if (journal_) journal_->add(id_);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (!scripts_.empty()) {
        script = std::move(scripts_.front());
        scripts_.pop_front();
      }
    }
    if (auto* error = std::get_if<ai::ProviderError>(&script.answer)) return std::unexpected(*error);
    auto [sender, receiver] = ai::stream_channel();
    auto list = std::get<std::vector<ai::StreamEvent>>(std::move(script.answer));
    // Sent before returning, so the run sees the events in order; a hanging stream waits for its end.
    for (auto& event : list) sender.send(std::move(event));
    if (script.hang) {
      std::lock_guard lock(mutex_);  // runs may call the provider at the same time
      readers_.emplace_back([sender = std::move(sender), stop](std::stop_token own) mutable {
        std::mutex m;
        std::condition_variable_any cv;
        auto wake = [&] {
          std::lock_guard guard(m);
          cv.notify_all();
        };
        std::stop_callback a(stop, wake);
        std::stop_callback b(sender.receiver_gone_token(), wake);
        std::unique_lock lock(m);
        cv.wait(lock, own, [&] { return stop.stop_requested() || sender.receiver_gone(); });
      });
    }
    return std::move(receiver);
  }

 private:
  const std::string id_;
  const bool handles_tools_;
  mutable std::mutex mutex_;
  std::deque<Script> scripts_;
  std::vector<ai::ChatRequest> requests_;
  std::shared_ptr<Journal> journal_;
  std::vector<std::jthread> readers_;
};

// A tool whose behaviour the test gives as a function of the input and the stop token.
class FakeTool final : public tools::Tool {
 public:
  using Body = std::function<tools::ToolResult(const nlohmann::json&, std::stop_token)>;
  FakeTool(std::string name, Body body) : name_(std::move(name)), body_(std::move(body)) {}
  std::string_view name() const override { return name_; }
  std::string description() const override { return "fake " + name_; }
  nlohmann::json schema() const override { return {{"type", "object"}}; }
  bool requires_approval() const override { return false; }
  tools::ToolResult execute(const tools::ToolContext& context, nlohmann::json input,
                            std::stop_token stop) const override {
    {
      std::lock_guard lock(mutex_);
      contexts_.push_back(context);
    }
    return body_(input, stop);
  }
  std::vector<tools::ToolContext> contexts() const {
    std::lock_guard lock(mutex_);
    return contexts_;
  }

 private:
  const std::string name_;
  const Body body_;
  mutable std::mutex mutex_;
  mutable std::vector<tools::ToolContext> contexts_;
};

inline ai::StreamEvent tool_call(std::string id, std::string name, nlohmann::json input = nlohmann::json::object()) {
  return ai::StreamEvent::tool_call_event({std::move(id), std::move(name), std::move(input)});
}

inline std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Runs are detached threads: each test waits until they are gone so that nothing outlives the test's
// database and clock.
class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest() {
    baseline_ = thread_count();
    concurrency_ = std::make_shared<orchestration::ConcurrencyController>(
        orchestration::ConcurrencyOptions{.hardware_threads = 4, .probe = {}, .clock = &clock_, .run_probe = false});
  }
  ~RunnerTest() override {
    for (int i = 0; i < 500 && thread_count() > baseline_; ++i) std::this_thread::sleep_for(10ms);
  }

  // A runner over the given providers; the tools registered so far are offered. Without memory services
  // given, runs schedule no extraction (it would outlive the test), and without a detector none runs.
  Runner make_runner(std::vector<ai::ProviderPtr> providers, RunExtensions extensions = {}) {
    if (!extensions.memory) extensions.memory = std::make_shared<MemoryServices>();
    // Detection would take the scripted answers meant for the run.
    if (!extensions.objectives) extensions.objectives = std::make_shared<ObjectiveDetector>();
    RunServices services{
        .sessions = SessionStore(db_.pool()),
        .providers = std::make_shared<ProviderList>(),
        .tools = registry_,
        .db = db_.pool(),
        .selector = std::make_shared<memory::selector::ModelSelector>(config::ModelsConfig{}, clock_),
        .concurrency = concurrency_,
        .hooks = std::make_shared<pakt::HookDispatcher>(),
        .roles = std::make_shared<SharedRoles>(),
        .skills = std::nullopt,
        .clock = &clock_,
        .extensions = std::move(extensions),
    };
    services.providers->replace(std::move(providers));
    return Runner(std::move(services), current_run_);
  }

  RunRequest request(std::string prompt, std::string key = "test-session") {
    RunRequest r;
    r.session_key = std::move(key);
    r.prompt = std::move(prompt);
    r.cancel = cancel_.get_token();
    r.max_iterations = 30;
    return r;
  }

  // Every event of the run until its channel closes. While the run waits for nothing but the clock, the
  // clock jumps to the earliest sleeper's deadline when that is at most 10 s away. `on_event` may act on each event as
  // it arrives.
  std::vector<ai::StreamEvent> drain(RunEvents& events,
                                     const std::function<void(const ai::StreamEvent&)>& on_event = {}) {
    std::vector<ai::StreamEvent> out;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
      auto next = events.receive({}, 5ms);
      if (next) {
        if (on_event) on_event(*next);
        out.push_back(std::move(*next));
        continue;
      }
      if (next.error() == common::RecvError::Closed) return out;
      const auto sleepers = clock_.sleeper_deadlines();
      // Only short sleeps (the retry pauses): a jump over a tool's time limit would race the tool itself.
      const auto now = clock_.steady_now();
      if (advance_clock_ && !sleepers.empty() && sleepers.front() > now && sleepers.front() - now <= 10s) {
        ++clock_jumps_;
        clock_.advance(sleepers.front() - clock_.steady_now());
      }
    }
    ADD_FAILURE() << "run did not end";
    return out;
  }

  std::vector<db::queries::ChatMessage> stored(const std::string& key = "test-session") {
    auto session = runner::create_session(SessionStore(db_.pool()), key, "");
    if (!session) return {};
    auto messages = runner::load_chat_messages(SessionStore(db_.pool()), session->id);
    return messages ? *messages : std::vector<db::queries::ChatMessage>{};
  }

  test::MigratedDb db_;
  common::ManualClock clock_;
  std::stop_source cancel_;
  std::shared_ptr<orchestration::ConcurrencyController> concurrency_;
  std::shared_ptr<tools::ToolRegistry> registry_ = std::make_shared<tools::ToolRegistry>(tools::ToolPolicy{});
  std::shared_ptr<CurrentRun> current_run_ = std::make_shared<CurrentRun>();
  int clock_jumps_ = 0;
  bool advance_clock_ = true;  // false: time stands still (no retry pause or tool time limit ever ends)

 private:
  std::size_t baseline_ = 0;
};

inline std::vector<ai::StreamEventKind> kinds(const std::vector<ai::StreamEvent>& events) {
  std::vector<ai::StreamEventKind> out;
  for (const auto& e : events) out.push_back(e.kind);
  return out;
}

}  // namespace vexo::agent::test_support
