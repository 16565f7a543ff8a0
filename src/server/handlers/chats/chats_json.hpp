#pragma once
// The JSON forms of stored chats and chat messages, and the preparation that turns the stored tool data of
// assistant replies into display-ready metadata (calls with their outcome, and the order of text and calls).
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

#include "db/queries/chats.hpp"

namespace vexo::server::handlers::chats {

// {createdAt, id, title, updatedAt, userId (null when unowned)}.
nlohmann::json chat_json(const db::queries::Chat& chat);

// The ten-key object of one message; the JSON-holding columns stay strings, absent values are null.
nlohmann::json message_json(const db::queries::ChatMessage& message);

// The array of message_json in list order.
nlohmann::json message_list_json(const std::vector<db::queries::ChatMessage>& messages);

// Rewrites the metadata of assistant replies in place: metadata already holding toolCalls loses their
// outputs; a reply with stored tool_calls gets {contentBlocks, toolCalls} with each call's status taken from
// the results of "tool" messages anywhere in the list (so it must see the whole list at once). Never fails:
// stored JSON that does not parse leaves the message as stored.
void prepare_messages(std::vector<db::queries::ChatMessage>& messages);

// The blocks of a reply whose metadata gives none: the whole text (when not empty), then one tool block per
// call in call order.
nlohmann::json default_content_blocks(std::string_view content, std::size_t tool_call_count);

}  // namespace vexo::server::handlers::chats
