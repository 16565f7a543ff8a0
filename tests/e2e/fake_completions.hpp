#pragma once
// A stand-in for a Chat Completions service on 127.0.0.1: it answers streamed requests with server-sent
// events chosen by what the conversation holds so far, the way a model would: turns that call tools one after
// another (each after the previous one's result), then a turn that answers in text, or a stream held open
// until released. One fake can play several scripted chats, each told apart by its prompt marker.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_http_server.hpp"

namespace vexo::test::e2e {

// The SSE lines of a streamed answer, one "data:" event per call.
std::string completion_text_chunk(const std::string& text);
std::string completion_tool_call_chunk(const std::string& id, const std::string& name, const nlohmann::json& input);
std::string completion_usage_chunk(int prompt_tokens, int completion_tokens);
std::string completion_finish_chunk(const std::string& reason);
inline constexpr std::string_view kCompletionDone = "data: [DONE]\n\n";

// A latch a held stream waits on; released once, by the test or at the latest when it is destroyed.
class StreamGate {
 public:
  ~StreamGate() { release(); }
  void wait();
  void release();
  // Blocks until a stream has reached the gate or the timeout passes; returns whether one did.
  bool wait_until_held(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  bool held_ = false;
};

// What the fake answers, by the request it gets.
struct CompletionScript {
  // The conversation's marker: a request whose messages mention it belongs to the scripted chat.
  std::string prompt_marker;
  // First turn: a short text, then the first tool call; each later call follows the previous call's result
  // (none: answer in text straight away).
  struct ToolCall {
    std::string id;
    std::string name;
    nlohmann::json input;
  };
  std::string answer_preface;
  std::vector<ToolCall> tool_calls;
  // The text answer, in these deltas, after the last tool result (or at once when there is no tool call).
  std::vector<std::string> answer_deltas;
  // The wait before each answer delta after the first, as a model's tokens come one after another.
  std::chrono::milliseconds delta_pause{0};
  // When set, the text answer stops after its deltas and waits here. Its last delta comes hold_pause late:
  // the run's stream opened before the request was sent, so a single delta that late is sent to the client
  // at once rather than held back by the 75 ms text batching.
  StreamGate* hold = nullptr;
  std::chrono::milliseconds hold_pause{300};
  // What follows the gate once it is released, each delta after_hold_pause after the one before it.
  std::vector<std::string> deltas_after_hold{" (after the gate)"};
  std::chrono::milliseconds after_hold_pause{0};
  // The answer to the application's memory-extraction request (its own system prompt tells it apart).
  std::string extraction_reply = "{}";
};

class FakeCompletions {
 public:
  explicit FakeCompletions(CompletionScript script);
  // Several chats; their markers and tool call ids must differ. Side requests get the first script's replies.
  explicit FakeCompletions(std::vector<CompletionScript> scripts);
  ~FakeCompletions();
  FakeCompletions(const FakeCompletions&) = delete;
  FakeCompletions& operator=(const FakeCompletions&) = delete;

  std::string base_url() const { return server_.base_url(); }
  // The chat requests of the scripted conversation, parsed, in arrival order. The application's own side
  // requests (objective detection, memory extraction) quote the conversation but are not among them.
  std::vector<nlohmann::json> chat_requests() const;
  // The memory-extraction requests, parsed, in arrival order.
  std::vector<nlohmann::json> extraction_requests() const;
  const FakeHttpServer& server() const { return server_; }

 private:
  // What a request is: a turn of the scripted conversation (the tool call it answers with, or the text answer
  // after the last one), or one of the application's own side requests.
  struct Turn {
    enum class Kind { Chat, Extraction, Objective, Other } kind = Kind::Other;
    std::size_t script = 0;  // Chat: the index of the chat's script
    std::size_t step = 0;    // Chat: how many tool results the conversation holds
  };
  Turn turn_of(const nlohmann::json& body) const;
  std::vector<nlohmann::json> requests_of(Turn::Kind wanted) const;
  ScriptedResponse answer(const RecordedRequest& request) const;

  std::vector<CompletionScript> scripts_;
  // Declared last: its connection threads use the script, so they are joined first.
  FakeHttpServer server_;
};

}  // namespace vexo::test::e2e
