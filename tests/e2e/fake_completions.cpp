/*
 * Answers each request from the messages it carries and keeps no record of progress, so repeating
 * a request gives the same turn. turn_of sorts a parsed body into a scripted chat step, a side
 * request or something else; answer turns that into server-sent events, and requests_of applies
 * the same sorting to the server's recorded requests. A StreamGate joins two threads: the
 * streaming one parks in wait while the test uses wait_until_held and then release.
 */
#include "e2e/fake_completions.hpp"

#include <algorithm>

namespace vexo::test::e2e {

namespace {

using Json = nlohmann::json;

// Adds the fields common to every chunk. The id and time are constants, so output is repeatable,
// and the blank line at the end is what closes a server-sent event.
std::string completions_event(Json chunk) {
  chunk["id"] = "chatcmpl-e2e";
  chunk["object"] = "chat.completion.chunk";
  chunk["created"] = 1;
  chunk["model"] = "deepseek-chat";
  return "data: " + chunk.dump() + "\n\n";
}

Json completions_choice(Json delta) { return Json{{"index", 0}, {"delta", std::move(delta)}}; }

// The type of the content is checked before it is read as text, because message content may also
// be null or an array of parts.
bool completions_is_steering(const Json& message) {
  return message.is_object() && message.value("role", "") == "user" && message.contains("content") &&
         message["content"].is_string() && message["content"].get<std::string>().starts_with("<steering");
}

// The last message that is not the runner's steering: a model carries on with the conversation after it.
const Json* completions_last_message(const Json& body) {
  // The result points into the given body, which must outlive it. Null means there is no message
  // array or it holds nothing but steering.
  if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) return nullptr;
  const auto& messages = body["messages"];
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!completions_is_steering(*it)) return &*it;
  }
  return nullptr;
}

// Searching the serialized content finds the marker in a plain string and in an array of parts
// alike. A marker must therefore avoid characters that JSON escapes, such as quotes.
bool completions_mentions(const Json& message, const std::string& marker) {
  return message.contains("content") && message["content"].dump().find(marker) != std::string::npos;
}

}  // namespace

std::string completion_text_chunk(const std::string& text) {
  return completions_event(Json{{"choices", Json::array({completions_choice(Json{{"content", text}})})}});
}

std::string completion_tool_call_chunk(const std::string& id, const std::string& name, const nlohmann::json& input) {
  // The arguments travel as a string holding JSON, not as a nested object, and the whole call goes
  // out in one chunk.
  const Json call{
      {"index", 0}, {"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", input.dump()}}}};
  return completions_event(Json{{"choices", Json::array({completions_choice(Json{{"tool_calls", {call}}})})}});
}

// The choices array is empty because this chunk carries only token counts. The total is derived:
// 120 and 16 give 136.
std::string completion_usage_chunk(int prompt_tokens, int completion_tokens) {
  return completions_event(Json{{"choices", Json::array()},
                                {"usage",
                                 {{"prompt_tokens", prompt_tokens},
                                  {"completion_tokens", completion_tokens},
                                  {"total_tokens", prompt_tokens + completion_tokens}}}});
}

std::string completion_finish_chunk(const std::string& reason) {
  Json choice = completions_choice(Json::object());
  choice["finish_reason"] = reason;
  return completions_event(Json{{"choices", Json::array({choice})}});
}

// Marks the gate as reached before sleeping, so a test blocked in wait_until_held wakes up. If
// release came first, the predicate is already true and the stream passes straight through.
void StreamGate::wait() {
  std::unique_lock lock(mutex_);
  held_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return released_; });
}

// Safe to repeat: the flag stays set, so the later calls from the destructors change nothing.
void StreamGate::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

// The flag is never cleared, so a stream that arrived before this call, or has since been
// released, still counts.
bool StreamGate::wait_until_held(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return held_; });
}

FakeCompletions::FakeCompletions(CompletionScript script)
    : FakeCompletions(std::vector<CompletionScript>{std::move(script)}) {}

FakeCompletions::FakeCompletions(std::vector<CompletionScript> scripts)
    : scripts_(std::move(scripts)), server_([this](const RecordedRequest& request) { return answer(request); }) {}

FakeCompletions::~FakeCompletions() {
  // A stream held at the gate would keep its connection thread, and so the server's destructor, waiting.
  for (const auto& script : scripts_) {
    // The gate is held by plain pointer and used here, so it must outlive the fake.
    if (script.hold) script.hold->release();
  }
}

FakeCompletions::Turn FakeCompletions::turn_of(const nlohmann::json& body) const {
  // An unparsable body arrives as a discarded value and ends up as the default kind, Other.
  const Json* last = body.is_discarded() ? nullptr : completions_last_message(body);
  if (last == nullptr || !last->is_object()) return {};
  const Json& messages = body["messages"];
  const Json& first = messages.front();
  // Side requests are recognized before the markers are looked for, because they quote the
  // conversation and would otherwise pass for a chat turn.
  if (first.value("role", "") == "system" && first.contains("content") && first["content"].is_string() &&
      first["content"].get<std::string>().starts_with("You are a precise fact extractor")) {
    return {Turn::Kind::Extraction};
  }
  if (last->value("role", "") == "user" && last->contains("content") && last->at("content").is_string() &&
      last->at("content").get<std::string>().starts_with("Classify this user message")) {
    return {Turn::Kind::Objective};
  }
  // The chat is the one whose marker the latest prompt (user message) mentions; its step is how far the tool
  // results after that prompt go. What else the conversation gained meanwhile (messages other runs posted to
  // the same chat, however late they arrive) does not change which answer the request gets.
  for (std::size_t m = messages.size(); m-- > 0;) {
    // Only the newest user message that is not steering decides. If it mentions no marker the
    // request is Other, even when an older prompt does.
    const Json& prompt = messages[m];
    if (!prompt.is_object() || prompt.value("role", "") != "user" || completions_is_steering(prompt)) continue;
    for (std::size_t s = 0; s < scripts_.size(); ++s) {
      const auto& script = scripts_[s];
      if (!completions_mentions(prompt, script.prompt_marker)) continue;
      Turn turn{Turn::Kind::Chat, s, 0};
      for (std::size_t r = m + 1; r < messages.size(); ++r) {
        if (!messages[r].is_object() || messages[r].value("role", "") != "tool") continue;
        const std::string id = messages[r].value("tool_call_id", "");
        for (std::size_t i = 0; i < script.tool_calls.size(); ++i) {
          // The step follows the furthest answered call, not the number of results. With calls c1,
          // c2 and c3 and results for c1 and c2 it is 2, which selects c3; a repeated c1 result or
          // an unknown id leaves it there.
          if (id == script.tool_calls[i].id) turn.step = std::max(turn.step, i + 1);
        }
      }
      return turn;
    }
    return {};
  }
  return {};
}

std::vector<nlohmann::json> FakeCompletions::requests_of(Turn::Kind wanted) const {
  std::vector<Json> out;
  for (const auto& request : server_.requests()) {
    auto body = Json::parse(request.body, nullptr, false);
    if (turn_of(body).kind == wanted) out.push_back(std::move(body));
  }
  return out;
}

std::vector<nlohmann::json> FakeCompletions::chat_requests() const { return requests_of(Turn::Kind::Chat); }

std::vector<nlohmann::json> FakeCompletions::extraction_requests() const { return requests_of(Turn::Kind::Extraction); }

ScriptedResponse FakeCompletions::answer(const RecordedRequest& request) const {
  const Turn turn = turn_of(Json::parse(request.body, nullptr, false));
  // Kinds other than Chat keep index 0, so the list of scripts must not be empty.
  const CompletionScript& script = scripts_[turn.script];
  if (turn.kind == Turn::Kind::Extraction || turn.kind == Turn::Kind::Objective) {
    const std::string reply = turn.kind == Turn::Kind::Extraction ? script.extraction_reply : R"({"action":"keep"})";
    return ScriptedResponse::event_stream(
        {completion_text_chunk(reply), completion_finish_chunk("stop"), std::string(kCompletionDone)});
  }
  if (turn.kind == Turn::Kind::Chat && turn.step < script.tool_calls.size()) {
    const auto& call = script.tool_calls[turn.step];
    std::vector<std::string> events;
    // The preface belongs to the first turn alone and is sent even when it is empty.
    if (turn.step == 0) events.push_back(completion_text_chunk(script.answer_preface));
    events.push_back(completion_tool_call_chunk(call.id, call.name, call.input));
    events.push_back(completion_usage_chunk(120, 16));
    events.push_back(completion_finish_chunk("tool_calls"));
    events.push_back(std::string(kCompletionDone));
    return ScriptedResponse::event_stream(std::move(events));
  }
  if (turn.kind == Turn::Kind::Chat) {
    ScriptedResponse response = ScriptedResponse::event_stream({});
    for (const auto& delta : script.answer_deltas) {
      // The body is still empty for the first delta, which therefore goes out without a pause.
      const auto pause = response.body.empty() ? std::chrono::milliseconds(0) : script.delta_pause;
      response.body.push_back({completion_text_chunk(delta), pause});
    }
    // With no answer deltas the gate is not used and the stream runs to its end.
    if (script.hold != nullptr && !response.body.empty()) {
      // The stream stops at the gate; the step before it comes late enough to be flushed by itself.
      response.body.back().pause_before = script.hold_pause;
      // The index of the step after the deltas queued so far. Two deltas occupy steps 0 and 1, so
      // the stream stops before step 2, whether that is a later delta or the usage chunk.
      const std::size_t held_step = response.body.size();
      for (std::size_t i = 0; i < script.deltas_after_hold.size(); ++i) {
        const auto pause = i == 0 ? std::chrono::milliseconds(0) : script.after_hold_pause;
        response.body.push_back({completion_text_chunk(script.deltas_after_hold[i]), pause});
      }
      // The gate pointer and the index are copied because the callback runs while the response is
      // being streamed, after this function has returned.
      response.before_step = [gate = script.hold, held_step](std::size_t step) {
        if (step == held_step) gate->wait();
      };
    }
    response.body.push_back({completion_usage_chunk(300, 42), {}});
    response.body.push_back({completion_finish_chunk("stop"), {}});
    response.body.push_back({std::string(kCompletionDone), {}});
    return response;
  }
  // Anything else the application asks on its own (memory extraction, titles): a short plain answer.
  return ScriptedResponse::event_stream(
      {completion_text_chunk("ok"), completion_finish_chunk("stop"), std::string(kCompletionDone)});
}

}  // namespace vexo::test::e2e
