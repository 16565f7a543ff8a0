/*
 * Checks the JSON carried inside frames in both directions. Client records go through to_payload
 * and are compared as exact text, so key order and spacing count. Server replies go through the
 * read functions, where the cases separate required fields from optional ones and show which
 * malformed input is refused.
 */
#include "comm/corvanet/payloads.hpp"

#include <gtest/gtest.h>

namespace vexo::comm::corvanet {
namespace {

TEST(PayloadsTest, ClientRecordsAreCompactInDeclaredOrder) {
  EXPECT_EQ(to_payload(ConnectPayload{"bot-1", "tok"}), R"({"botId":"bot-1","token":"tok"})");
  // Empty conversation and channel ids are left out of the text, but a lastAckedSeq of 0 is still
  // written.
  EXPECT_EQ(to_payload(JoinRequest{
                .conversation_id = "", .bot_id = "bot-1", .stream = "dm", .channel_id = "", .last_acked_seq = 0}),
            R"({"botId":"bot-1","stream":"dm","lastAckedSeq":0})");
  EXPECT_EQ(to_payload(JoinRequest{
                .conversation_id = "c", .bot_id = "b", .stream = "s", .channel_id = "ch", .last_acked_seq = 9}),
            R"({"conversationId":"c","botId":"b","stream":"s","channelId":"ch","lastAckedSeq":9})");
  // The plain text is wrapped in a content object under "text". The expected value is a raw
  // literal, so its \" and \n are the JSON escapes themselves.
  EXPECT_EQ(to_payload(SendPayload{"conv", "dm", "say \"hi\"\n"}),
            R"({"conversationId":"conv","stream":"dm","content":{"text":"say \"hi\"\n"}})");
}

TEST(PayloadsTest, AuthResultNeedsOnlyOk) {
  const auto full = read_auth_result(R"({"ok":false,"reason":"bad token","plan":"pro","token":"t2","botId":"b"})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->reason, "bad token");
  EXPECT_EQ(full->plan, "pro");
  EXPECT_EQ(full->token, "t2");
  const auto minimal = read_auth_result(R"({"ok":true})");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_TRUE(minimal->ok);
  EXPECT_EQ(minimal->reason, "");
  // A null reason reads the same as a missing one.
  EXPECT_EQ(read_auth_result(R"({"ok":false,"reason":null})").value().reason, "");
  // Beyond broken JSON, the list covers a missing ok, a repeated key and text after the closing
  // brace.
  for (const char* bad : {"", "not json", R"({"reason":"x"})", R"({"ok":true,"ok":false})", R"({"ok":true} x)"}) {
    EXPECT_FALSE(read_auth_result(bad).has_value()) << bad;
  }
}

TEST(PayloadsTest, DeliveryContentIsCompactWithSortedKeys) {
  struct Case {
    const char* payload;
    // An empty string can stand for failure because valid content is never empty text: even a
    // string keeps its JSON quotes, as in "hi".
    std::string content;  // empty: invalid
  };
  // A null content is a value and passes, while an absent one fails. A null agentId is refused
  // too, unlike the null reason in an auth result.
  const Case cases[] = {
      {R"({"senderId":"s","stream":"dm","content":"hi"})", R"("hi")"},
      {R"({"senderId":"s","stream":"dm","content":{"b":1, "a":[true, null]}})", R"({"a":[true,null],"b":1})"},
      {R"({"senderId":"s","stream":"dm","content":null})", "null"},
      {R"({"senderId":"s","stream":"dm"})", ""},
      {R"({"senderId":"s","content":1})", ""},
      {R"({"senderId":1,"stream":"dm","content":1})", ""},
      {R"({"senderId":"s","stream":"dm","content":1,"agentId":null})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto delivery = read_delivery(c.payload);
    if (c.content.empty()) {
      EXPECT_FALSE(delivery.has_value());
      continue;
    }
    ASSERT_TRUE(delivery.has_value()) << delivery.error();
    EXPECT_EQ(content_text(*delivery), c.content);
  }
}

TEST(PayloadsTest, JoinResultNeedsTheConversation) {
  // The unknown key "extra" is ignored, and the absent peer id reads as empty.
  const auto joined =
      read_join_result(R"({"conversationId":"c1","agentId":"a","agentSlug":"helper","loopId":"l","extra":5})");
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->conversation_id, "c1");
  EXPECT_EQ(joined->agent_slug, "helper");
  EXPECT_EQ(joined->peer_id, "");
  EXPECT_FALSE(read_join_result(R"({"agentId":"a"})").has_value());
}

}  // namespace
}  // namespace vexo::comm::corvanet
