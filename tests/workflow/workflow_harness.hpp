#pragma once
// Scripted model providers and fake tools for workflow runs: each provider answers its requests from a
// queue of scripts, optionally holding a stream open until the run lets go of it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>

#include "ai/provider.hpp"
#include "tools/tool.hpp"

namespace vexo::workflow::test_support {

// One scripted answer: a failed call, or the events of a stream. `hang` keeps the stream open after its
// events until the run drops it (or the run's stop token fires).
struct Script {
  std::variant<ai::ProviderError, std::vector<ai::StreamEvent>> answer;
  bool hang = false;
};

inline Script reply(std::string text, std::int32_t input = 0, std::int32_t output = 0) {
  std::vector<ai::StreamEvent> events{ai::StreamEvent::text_delta(std::move(text))};
  if (input != 0 || output != 0) events.push_back(ai::StreamEvent::usage_event({input, output, 0, 0}));
  events.push_back(ai::StreamEvent::done());
  return {std::move(events)};
}
inline ai::StreamEvent call(std::string id, std::string name, nlohmann::json input = nlohmann::json::object()) {
  return ai::StreamEvent::tool_call_event({std::move(id), std::move(name), std::move(input)});
}
inline Script calls(std::vector<ai::StreamEvent> events) {
  events.push_back(ai::StreamEvent::done());
  return {std::move(events)};
}

class ScriptedProvider final : public ai::Provider {
 public:
  explicit ScriptedProvider(bool handles_tools = false) : handles_tools_(handles_tools) {}
  ~ScriptedProvider() override {
    std::lock_guard lock(mutex_);
    readers_.clear();
  }

  void add(Script script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
  }
  // Answers every request without a script with this text (for load tests).
  void set_fallback(std::string text) { fallback_ = std::move(text); }
  std::vector<ai::ChatRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t calls() const { return requests().size(); }
  // Becomes true once a hanging stream was let go of by its reader.
  bool released() const {
    std::lock_guard lock(mutex_);
    return released_;
  }

  std::string_view id() const override { return "scripted"; }
  bool handles_tools() const override { return handles_tools_; }
  bool supports_tool_result_images() const override { return false; }

  std::expected<ai::StreamReceiver, ai::ProviderError> stream(const ai::ChatRequest& request,
                                                              std::stop_token) override {
    Script script{ai::ProviderError::request("no script left"), false};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (!scripts_.empty()) {
        script = std::move(scripts_.front());
        scripts_.pop_front();
      } else if (fallback_) {
        script = reply(*fallback_);
      }
    }
    if (auto* error = std::get_if<ai::ProviderError>(&script.answer)) return std::unexpected(*error);
    auto [sender, receiver] = ai::stream_channel();
    for (auto& event : std::get<std::vector<ai::StreamEvent>>(script.answer)) sender.send(std::move(event));
    if (script.hang) {
      std::lock_guard lock(mutex_);
      readers_.emplace_back([this, sender = std::move(sender)](std::stop_token own) mutable {
        std::mutex m;
        std::condition_variable_any cv;
        std::stop_callback wake(sender.receiver_gone_token(), [&] {
          std::lock_guard guard(m);
          cv.notify_all();
        });
        std::unique_lock lock(m);
        cv.wait(lock, own, [&] { return sender.receiver_gone(); });
        std::lock_guard guard(mutex_);
        released_ = sender.receiver_gone();
      });
    }
    return std::move(receiver);
  }

 private:
  const bool handles_tools_;
  mutable std::mutex mutex_;
  std::deque<Script> scripts_;
  std::optional<std::string> fallback_;
  std::vector<ai::ChatRequest> requests_;
  bool released_ = false;
  std::vector<std::jthread> readers_;
};

// A tool whose answer the test gives as a function of the input and the stop token; it records each
// call's context.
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

}  // namespace vexo::workflow::test_support
