#include "ai/providers/anthropic_request.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "ai/tool_schema.hpp"
#include "common/json_string.hpp"
#include "common/text.hpp"

namespace vexo::ai::providers::anthropic {

namespace {

constexpr std::string_view kAnthropicCacheControl = R"("cache_control":{"type":"ephemeral"})";

struct AnthropicImageSource {
  std::string_view media_type;
  std::string_view data;
};

// One content block of a converted message. Views point into the request or into the tool lists read from
// it, both of which outlive the body being written.
struct AnthropicBlock {
  enum class Kind { Text, Image, ToolUse, ToolResult };
  Kind kind = Kind::Text;
  std::string_view text{};                      // Text: the text; ToolResult: the result content
  std::string_view id{};                        // ToolUse: the call id; ToolResult: the id of the call answered
  std::string_view name{};                      // ToolUse
  const nlohmann::json* input = nullptr;        // ToolUse
  std::optional<AnthropicImageSource> image{};  // Image; ToolResult: the result's image, when it has one
  bool is_error = false;                        // ToolResult
  bool cache = false;
};

struct AnthropicMessageOut {
  std::string_view role;
  std::optional<std::string_view> plain;  // content sent as a JSON string instead of blocks
  std::vector<AnthropicBlock> blocks;
};

void anthropic_write_member(std::string& out, std::string_view key, std::string_view value) {
  out += '"';
  out += key;
  out += "\":";
  common::append_json_string(out, value);
}

void anthropic_write_source(std::string& out, const AnthropicImageSource& source) {
  out += R"("source":{"type":"base64",)";
  anthropic_write_member(out, "media_type", source.media_type);
  out += ',';
  anthropic_write_member(out, "data", source.data);
  out += '}';
}

// A tool-call input goes out as the compact text of its JSON value; one that cannot be written as valid
// JSON text (invalid UTF-8 inside) is sent as an empty object rather than failing the whole request.
void anthropic_write_input(std::string& out, const nlohmann::json& input) {
  try {
    out += input.dump();
  } catch (const nlohmann::json::exception&) {
    out += "{}";
  }
}

void anthropic_write_block(std::string& out, const AnthropicBlock& block) {
  using Kind = AnthropicBlock::Kind;
  switch (block.kind) {
    case Kind::Text:
      out += R"({"type":"text",)";
      anthropic_write_member(out, "text", block.text);
      break;
    case Kind::Image:
      out += R"({"type":"image",)";
      anthropic_write_source(out, *block.image);
      break;
    case Kind::ToolUse:
      out += R"({"type":"tool_use",)";
      anthropic_write_member(out, "id", block.id);
      out += ',';
      anthropic_write_member(out, "name", block.name);
      out += R"(,"input":)";
      anthropic_write_input(out, *block.input);
      break;
    case Kind::ToolResult:
      out += R"({"type":"tool_result",)";
      anthropic_write_member(out, "tool_use_id", block.id);
      out += R"(,"content":)";
      if (block.image) {
        out += R"([{"type":"text",)";
        anthropic_write_member(out, "text", block.text);
        out += R"(},{"type":"image",)";
        anthropic_write_source(out, *block.image);
        out += "}]";
      } else {
        common::append_json_string(out, block.text);
      }
      if (block.is_error) out += R"(,"is_error":true)";
      break;
  }
  if (block.cache) {
    out += ',';
    out += kAnthropicCacheControl;
  }
  out += '}';
}

void anthropic_write_message(std::string& out, const AnthropicMessageOut& message) {
  out += '{';
  anthropic_write_member(out, "role", message.role);
  out += R"(,"content":)";
  if (message.plain) {
    common::append_json_string(out, *message.plain);
  } else {
    out += '[';
    for (std::size_t i = 0; i < message.blocks.size(); ++i) {
      if (i > 0) out += ',';
      anthropic_write_block(out, message.blocks[i]);
    }
    out += ']';
  }
  out += '}';
}

void anthropic_write_system_block(std::string& out, std::string_view text, bool cache) {
  out += '{';
  anthropic_write_member(out, "text", text);
  out += R"(,"type":"text")";
  if (cache) {
    out += ',';
    out += kAnthropicCacheControl;
  }
  out += '}';
}

void anthropic_write_tool(std::string& out, const ToolDefinition& tool, bool cache) {
  out += '{';
  anthropic_write_member(out, "name", tool.name);
  out += ',';
  anthropic_write_member(out, "description", tool.description);
  out += R"(,"input_schema":)";
  try {
    out += tool_schema::object_schema(tool.input_schema).dump();
  } catch (const nlohmann::json::exception&) {
    // A schema whose texts are not valid UTF-8 cannot be copied; the bare object type still lets the
    // model call the tool.
    out += R"({"type":"object"})";
  }
  if (cache) {
    out += ',';
    out += kAnthropicCacheControl;
  }
  out += '}';
}

// The cache markers of the conversation go on the last blocks of its newest messages. The API accepts at
// most kMaxCacheMarkers per request, and the tool list and the system prompt each take one; when both do,
// the oldest of the three message markers gives way: it caches the least, since the next-newer marker's
// prefix lookup already covers the blocks just before it.
void anthropic_mark_messages(std::vector<AnthropicMessageOut>& messages, int fixed_markers) {
  const int window = std::min(3, kMaxCacheMarkers - fixed_markers);
  const std::size_t count = messages.size();
  for (std::size_t i = 0; i < count && static_cast<int>(i) < window; ++i) {
    auto& message = messages[count - 1 - i];
    if (!message.plain && !message.blocks.empty()) message.blocks.back().cache = true;
  }
}

class AnthropicConverter {
 public:
  explicit AnthropicConverter(const ChatRequest& request)
      : request_(request), calls_(request.messages.size()), results_(request.messages.size()) {}

  // Reads every tool list once and collects the ids that have a partner somewhere in the conversation.
  void scan() {
    for (std::size_t i = 0; i < request_.messages.size(); ++i) {
      const auto& message = request_.messages[i];
      if (message.role == "assistant" && message.tool_calls) {
        calls_[i] = read_tool_calls(*message.tool_calls);
        if (calls_[i]) {
          for (const auto& call : *calls_[i]) call_ids_.insert(call.id);
        }
      } else if (message.role == "tool" && message.tool_results) {
        results_[i] = read_tool_results(*message.tool_results);
        if (results_[i]) {
          for (const auto& result : *results_[i]) result_ids_.insert(result.tool_call_id);
        }
      }
    }
  }

  void convert(std::vector<AnthropicMessageOut>& out, std::string& system) {
    system = request_.system;
    for (std::size_t i = 0; i < request_.messages.size(); ++i) {
      const auto& message = request_.messages[i];
      if (message.role == "system") {
        if (!system.empty()) system += "\n\n";
        system += message.content;
      } else if (message.role == "user") {
        convert_user(message, out);
      } else if (message.role == "assistant") {
        convert_assistant(i, out);
      } else if (message.role == "tool") {
        convert_tool(i, out);
      }
    }
  }

 private:
  static void convert_user(const ChatMessage& message, std::vector<AnthropicMessageOut>& out) {
    if (!message.images) {
      if (!message.content.empty()) out.push_back({"user", std::string_view(message.content), {}});
      return;
    }
    AnthropicMessageOut converted{"user", std::nullopt, {}};
    if (!message.content.empty()) {
      converted.blocks.push_back({.kind = AnthropicBlock::Kind::Text, .text = message.content});
    }
    for (const auto& image : *message.images) {
      converted.blocks.push_back(
          {.kind = AnthropicBlock::Kind::Image, .image = AnthropicImageSource{image.media_type, image.data}});
    }
    // An empty content list is refused by the API and would fail the whole request.
    if (!converted.blocks.empty()) out.push_back(std::move(converted));
  }

  void convert_assistant(std::size_t index, std::vector<AnthropicMessageOut>& out) const {
    const auto& message = request_.messages[index];
    AnthropicMessageOut converted{"assistant", std::nullopt, {}};
    if (!message.content.empty()) {
      converted.blocks.push_back({.kind = AnthropicBlock::Kind::Text, .text = message.content});
    }
    if (calls_[index]) {
      for (const auto& call : *calls_[index]) {
        if (!result_ids_.contains(call.id)) continue;
        converted.blocks.push_back(
            {.kind = AnthropicBlock::Kind::ToolUse, .id = call.id, .name = call.name, .input = &call.input});
      }
    }
    if (!converted.blocks.empty()) out.push_back(std::move(converted));
  }

  void convert_tool(std::size_t index, std::vector<AnthropicMessageOut>& out) const {
    if (!results_[index]) return;
    AnthropicMessageOut converted{"user", std::nullopt, {}};
    for (const auto& result : *results_[index]) {
      if (!call_ids_.contains(result.tool_call_id)) continue;
      AnthropicBlock block{.kind = AnthropicBlock::Kind::ToolResult, .text = result.content, .id = result.tool_call_id};
      block.is_error = result.is_error;
      if (result.image_url) {
        const auto parts = split_image_data_url(*result.image_url);
        block.image = AnthropicImageSource{parts.media_type, parts.data};
      }
      converted.blocks.push_back(block);
    }
    if (!converted.blocks.empty()) out.push_back(std::move(converted));
  }

  const ChatRequest& request_;
  // Indexed like the messages; filled by scan() and never resized, so views into them stay valid.
  std::vector<std::optional<std::vector<SessionToolCall>>> calls_;
  std::vector<std::optional<std::vector<SessionToolResult>>> results_;
  std::unordered_set<std::string> call_ids_;
  std::unordered_set<std::string> result_ids_;
};

void anthropic_write_system(std::string& out, std::string_view system, std::string_view prefix) {
  out += R"(,"system":[)";
  if (!prefix.empty() && system.starts_with(prefix)) {
    // The unchanging head of the prompt is cached on its own, so edits to the rest keep the cache warm.
    anthropic_write_system_block(out, prefix, true);
    if (system.size() > prefix.size()) {
      out += ',';
      anthropic_write_system_block(out, system.substr(prefix.size()), false);
    }
  } else {
    anthropic_write_system_block(out, system, true);
  }
  out += ']';
}

}  // namespace

RequestBody build_request_body(const ChatRequest& request, std::string_view default_model) {
  AnthropicConverter converter(request);
  converter.scan();
  std::vector<AnthropicMessageOut> messages;
  std::string system;
  converter.convert(messages, system);
  const int fixed_markers = (request.tools.empty() ? 0 : 1) + (system.empty() ? 0 : 1);
  anthropic_mark_messages(messages, fixed_markers);

  RequestBody body;
  body.model = request.model.empty() ? std::string(default_model) : request.model;
  body.message_count = messages.size();
  const std::int32_t max_tokens = request.max_tokens >= 1 ? request.max_tokens
                                  : request.thinking      ? kDefaultThinkingMaxTokens
                                                          : kDefaultMaxTokens;
  // The API wants the reasoning budget below max_tokens and at least its minimum; a maximum too small for
  // that gets a plain answer instead of a refused request.
  const std::int32_t budget = std::min(kThinkingBudget, max_tokens - 1);
  const bool thinking = request.thinking && budget >= kMinThinkingBudget;

  std::string& out = body.json;
  out.reserve(128);
  out += '{';
  anthropic_write_member(out, "model", body.model);
  out += R"(,"max_tokens":)";
  out += std::to_string(max_tokens);
  out += R"(,"messages":[)";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) out += ',';
    anthropic_write_message(out, messages[i]);
  }
  out += ']';
  if (!system.empty()) anthropic_write_system(out, system, request.static_system);
  if (!request.tools.empty()) {
    out += R"(,"tools":[)";
    for (std::size_t i = 0; i < request.tools.size(); ++i) {
      if (i > 0) out += ',';
      anthropic_write_tool(out, request.tools[i], i + 1 == request.tools.size());
    }
    out += ']';
  }
  out += R"(,"stream":true)";
  if (thinking) {
    out += R"(,"thinking":{"type":"enabled","budget_tokens":)";
    out += std::to_string(budget);
    out += '}';
  }
  out += '}';
  return body;
}

}  // namespace vexo::ai::providers::anthropic
