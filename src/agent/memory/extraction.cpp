/*
 * Turns a stored conversation into facts by way of one model request. run_extraction_job drives
 * it: the messages are condensed to a bounded text, wrapped in a prompt and sent; the streamed
 * reply is collected, cut down to its JSON object, parsed and handed to store_facts. Each step
 * that yields nothing ends the job early, so nothing is stored from a reply that could not be
 * parsed. No state is shared between jobs here.
 */
#include "agent/memory/extraction.hpp"

#include <algorithm>

#include "agent/code_fence.hpp"
#include "agent/memory/store.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace vexo::agent::memory {
namespace {

constexpr std::string_view kExtractionLogTarget = "vexo_agent::memory";

constexpr std::string_view kExtractionHeader =
    "Extract key facts from this conversation. Return a JSON object with these categories:\n"
    "- preferences: user preferences and behaviors\n"
    "- entities: people, places, things mentioned\n"
    "- decisions: decisions made during the conversation\n"
    "- styles: communication/personality observations\n"
    "- artifacts: content produced for the user\n"
    "- task_context: task parameters (dates, budgets, quantities)\n"
    "\n"
    "Each fact should have: key (string), value (string), category (string), tags (string array), confidence "
    "(0-1), explicit (boolean \xE2\x80\x94 true if user directly stated it, false if inferred).\n"
    "\n"
    "Conversation:\n";
constexpr std::string_view kExtractionTrailer = "\n\nReturn ONLY valid JSON, no markdown fences.";
constexpr std::string_view kExtractionSystem = "You are a precise fact extractor. Return only valid JSON.";

}  // namespace

// Walks from the newest message back, so that the size limit drops the oldest ones, then reverses
// the collected lines into reading order.
std::string format_conversation(const std::vector<db::queries::ChatMessage>& messages) {
  std::vector<std::string> lines;
  std::size_t total = 0;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == "tool" || it->content.empty()) continue;
    std::string line = it->role + ": ";
    if (it->content.size() > kMaxMessageBytes) {
      line += common::text::utf8_prefix(it->content, kMaxMessageBytes);
      line += "...";
    } else {
      line += it->content;
    }
    // Stops at the first line that does not fit instead of trying shorter, older ones, which would
    // leave a gap in the talk. A cut user message takes up to 6 + 500 + 3 = 509 bytes, so 29 of
    // them fit (14,761) and a thirtieth (15,270) does not.
    if (total + line.size() > kMaxConversationBytes) break;
    total += line.size();
    lines.push_back(std::move(line));
  }
  std::string out;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!out.empty()) out += '\n';
    out += *it;
  }
  return out;
}

// Quotes are tracked so that a brace inside a value, as in {"value":"a } b"}, does not end the
// object early. A reply that breaks off before its last brace gives nothing.
std::optional<std::string> strip_json_fence(std::string_view reply) {
  const std::string_view text = runner::strip_reply_fences(reply);
  const std::size_t start = text.find('{');
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped byte cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      // The scan starts on an opening brace and returns at zero, so the unsigned depth cannot drop
      // below it.
      if (--depth == 0) return std::string(text.substr(start, i - start + 1));
    }
  }
  return std::nullopt;
}

ai::ChatRequest extraction_request(const std::string& conversation) {
  ai::ChatRequest request;
  ai::ChatMessage message;
  message.role = "user";
  message.content = std::string(kExtractionHeader) + conversation + std::string(kExtractionTrailer);
  request.messages.push_back(std::move(message));
  request.system = std::string(kExtractionSystem);
  // Bounds the reply; one cut off here inside the object lacks its closing brace and is discarded
  // by strip_json_fence.
  request.max_tokens = 4096;
  return request;
}

std::optional<ExtractedFacts> extract_facts(ai::Provider& provider,
                                            const std::vector<db::queries::ChatMessage>& messages) {
  const std::string conversation = format_conversation(messages);
  // With only tool or empty messages there is nothing to ask about, and no request is spent.
  if (conversation.empty()) return std::nullopt;
  auto stream = provider.stream(extraction_request(conversation));
  if (!stream) {
    VLOG_WARN(kExtractionLogTarget, "memory extraction provider error: " + stream.error().message());
    return std::nullopt;
  }
  std::string reply;
  // Reads until the stream ends. The pieces must be joined before parsing, since the object can be
  // split across events; kinds other than text are ignored.
  while (auto event = stream->receive()) {
    if (event->kind == ai::StreamEventKind::Text) reply += event->text;
  }
  auto object = strip_json_fence(reply);
  if (!object) return std::nullopt;
  auto facts = parse_extracted_facts(*object);
  if (!facts) {
    VLOG_WARN(kExtractionLogTarget, "failed to parse extracted facts: " + facts.error());
    return std::nullopt;
  }
  return std::move(*facts);
}

void run_extraction_job(const ExtractionJob& job) {
  const ai::ProviderPtr provider = job.providers ? job.providers->first() : nullptr;
  // Checked before the request, so that no model call is made whose facts could not be stored.
  if (!provider || !job.db) return;
  auto facts = extract_facts(*provider, job.messages);
  if (!facts) return;
  store_facts(*job.db, *facts, job.user_id);
  VLOG_DEBUG("vexo_agent::runner", "extracted and stored memory facts", {{"session_id", job.session_id}});
}

}  // namespace vexo::agent::memory
