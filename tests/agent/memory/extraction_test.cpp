/*
 * Follows memory extraction from chat messages to stored rows. format_conversation turns the
 * newest messages into bounded text, extract_facts wraps that in a prompt and sends it to a
 * provider, strip_json_fence cuts the object out of the reply, and parse_extracted_facts checks
 * its shape. Each stage is tested alone, then together with a scripted provider that replays
 * prepared replies and records requests. The last test runs a whole job against a migrated
 * database.
 */
#include "agent/memory/extraction.hpp"

#include <gtest/gtest.h>

#include "agent/runner_harness.hpp"
#include "common/log.hpp"
#include "support/migrated_db.hpp"

namespace vexo::agent::memory {
namespace {

using test_support::ScriptedProvider;

db::queries::ChatMessage said(std::string role, std::string content) {
  db::queries::ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

TEST(FormatConversation, Table) {
  const std::string six_hundred(600, 'a');
  // 499 ASCII bytes and a 3-byte character: byte 500 falls inside it, so the cut moves back before it.
  const std::string split = std::string(499, 'b') + "\xE2\x82\xAC" + "tail";
  struct Case {
    const char* name;
    std::vector<db::queries::ChatMessage> messages;
    std::string want;
  };
  // The 500-byte limit applies to the content alone; the role prefix and the trailing "..." come
  // on top. In the last case the content is 506 bytes, and the cut falls back to 499 so that the
  // three-byte character is dropped whole.
  const Case cases[] = {
      {"oldest first, tool and empty messages skipped",
       {said("user", "hi"), said("assistant", ""), said("tool", "result"), said("assistant", "hello")},
       "user: hi\nassistant: hello"},
      {"only tool or empty messages", {said("tool", "x"), said("user", "")}, ""},
      {"long content is cut to 500 bytes", {said("user", six_hundred)}, "user: " + std::string(500, 'a') + "..."},
      {"the cut never splits a character", {said("user", split)}, "user: " + std::string(499, 'b') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(format_conversation(c.messages), c.want) << c.name;
}

TEST(FormatConversation, TheWalkStopsAtTheFirstLineThatNoLongerFits) {
  // Newest 30 lines of 500 bytes ("user: " + 494) make 15,000 bytes... minus ten, so 14,990 are taken.
  std::vector<db::queries::ChatMessage> messages;
  messages.push_back(said("user", "old"));                 // short, but older than the line that did not fit
  messages.push_back(said("user", std::string(14, 'x')));  // a 20-byte line: 15,010 > 15,000
  for (int i = 0; i < 29; ++i) messages.push_back(said("user", std::string(494, 'y')));
  // The newest line: 6 + 484 = 490 bytes. With the 29 lines before it, 29 * 500 = 14,500, the
  // total is 14,990.
  messages.push_back(said("user", std::string(484, 'z')));
  const std::string text = format_conversation(messages);
  // This line has 9 bytes and would still fit, as 14,990 + 9 = 14,999. It is missing because the
  // walk from the newest message ends at the first line that does not fit, so the text has no gap
  // in the middle.
  EXPECT_EQ(text.find("old"), std::string::npos);
  EXPECT_EQ(text.find("xxxx"), std::string::npos);
  // The joining line feeds are not counted against the limit, so the text may exceed 15,000 bytes,
  // here with 15,019.
  EXPECT_EQ(text.size(), 14'990u + 29u);  // 30 lines and their 29 line feeds
}

TEST(StripJsonFence, Table) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<std::string> want;
  };
  // The result is the first complete object, with fences and prose around it dropped. Braces
  // inside strings do not count, nor does an escaped quote end a string, so "x\"}" stays whole. An
  // object that never closes gives no value instead of a partial text.
  const Case cases[] = {
      {"json fence", "```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"prose around", "Here you go: {\"a\":{\"b\":2}} hope it helps", "{\"a\":{\"b\":2}}"},
      {"brace inside a string", R"({"a":"}{"} trailing)", R"({"a":"}{"})"},
      {"escaped quote inside a string", R"({"a":"x\"}"})", R"({"a":"x\"}"})"},
      {"no closing brace", "{\"a\":1", std::nullopt},
      {"no object", "no facts today", std::nullopt},
      {"top-level array gives its first object", "[{\"a\":1},{\"b\":2}]", "{\"a\":1}"},
      {"repeated fence openers", "```json```json ```{\"a\":1}``````", "{\"a\":1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_json_fence(c.reply), c.want) << c.name;
}

TEST(ParseExtractedFacts, Table) {
  struct Case {
    const char* name;
    std::string json;
    bool ok;
  };
  // Unknown lists are ignored, but a known list must be an array and may appear once. A positional
  // fact holds key, value, category, tags, confidence and explicit in that order; it needs the
  // first two and may not have a seventh element. A null is accepted for "explicit" but not for a
  // list, and wrong types are rejected, not converted.
  const Case cases[] = {
      {"no known list", R"({"other":[1]})", true},
      {"fact as object", R"({"preferences":[{"key":"k","value":"v","tags":["t"],"confidence":1,"explicit":null}]})",
       true},
      {"fact as positional array", R"({"entities":[["k","v","cat",["t"],0.5,true]]})", true},
      {"positional array with only key and value", R"({"entities":[["k","v"]]})", true},
      {"positional array without value", R"({"entities":[["k"]]})", false},
      {"positional array too long", R"({"entities":[["k","v","c",[],0.5,true,7]]})", false},
      {"null list", R"({"entities":null})", false},
      {"missing value", R"({"styles":[{"key":"k"}]})", false},
      {"repeated list", R"({"styles":[],"styles":[]})", false},
      {"repeated fact key", R"({"styles":[{"key":"a","key":"b","value":"v"}]})", false},
      {"confidence as text", R"({"styles":[{"key":"a","value":"v","confidence":"high"}]})", false},
      {"explicit as text", R"({"styles":[{"key":"a","value":"v","explicit":"yes"}]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_extracted_facts(c.json).has_value(), c.ok) << c.name;

  const auto facts = parse_extracted_facts(R"({"entities":[["k","v"]],"preferences":[{"key":"a","value":"b"}]})");
  ASSERT_TRUE(facts);
  // A fact without these members gets confidence 0.75, explicit false and an empty category,
  // whether it was written as an array or as an object.
  EXPECT_EQ(facts->entities.at(0).confidence, 0.75);
  EXPECT_FALSE(facts->entities.at(0).explicit_);
  EXPECT_EQ(facts->preferences.at(0).category, "");
  EXPECT_TRUE(facts->decisions.empty());
  // The error text gives the position in the JSON, which is what makes a rejected model reply
  // traceable.
  EXPECT_NE(parse_extracted_facts(R"({"entities":null})").error().find("line 1 column"), std::string::npos);
}

TEST(ExtractFacts, TheRequestIsTheExtractionPromptOverTheConversation) {
  ScriptedProvider provider;
  // The reply is fenced although the prompt forbids fences, so the test also shows that
  // extract_facts strips them before parsing.
  provider.add(test_support::reply_text("```json\n{\"preferences\":[{\"key\":\"Editor\",\"value\":\"vim\"}]}\n```"));
  const auto facts = extract_facts(provider, {said("user", "I use vim"), said("assistant", "Noted.")});
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->preferences.at(0).value, "vim");
  ASSERT_EQ(provider.calls(), 1u);
  const ai::ChatRequest request = provider.requests().front();
  // The request is compared field by field and the prompt in full, because the parser depends on
  // the list names and fact members that the prompt asks for. Changing either side means changing
  // the other.
  EXPECT_EQ(request.system, "You are a precise fact extractor. Return only valid JSON.");
  EXPECT_EQ(request.max_tokens, 4096);
  EXPECT_EQ(request.temperature, 0.0);
  EXPECT_EQ(request.model, "");
  EXPECT_FALSE(request.thinking);
  EXPECT_TRUE(request.tools.empty());
  ASSERT_EQ(request.messages.size(), 1u);
  EXPECT_EQ(request.messages[0].role, "user");
  EXPECT_EQ(request.messages[0].content,
            "Extract key facts from this conversation. Return a JSON object with these categories:\n"
            "- preferences: user preferences and behaviors\n"
            "- entities: people, places, things mentioned\n"
            "- decisions: decisions made during the conversation\n"
            "- styles: communication/personality observations\n"
            "- artifacts: content produced for the user\n"
            "- task_context: task parameters (dates, budgets, quantities)\n"
            "\n"
            "Each fact should have: key (string), value (string), category (string), tags (string array), "
            "confidence (0-1), explicit (boolean — true if user directly stated it, false if inferred).\n"
            "\n"
            "Conversation:\n"
            "user: I use vim\nassistant: Noted.\n\nReturn ONLY valid JSON, no markdown fences.");
}

TEST(ExtractFacts, FailuresEndWithoutFactsAndLogOnlyWhatTheyShould) {
  struct Case {
    const char* name;
    test_support::Script script;
    const char* warn;  // nullptr: nothing logged at WARN
  };
  // A provider failure and a complete object of the wrong shape are each logged as a warning. A
  // reply without a complete object, such as one cut off midway, ends without facts and without a
  // warning.
  const Case cases[] = {
      {"provider error", test_support::fail(ai::ProviderError::request("down")),
       "memory extraction provider error: request error: down"},
      {"no complete object", test_support::reply_text("{\"preferences\":[{\"key\":\"a\"}"), nullptr},
      {"object that does not parse", test_support::reply_text("{\"entities\":null}"),
       "failed to parse extracted facts: "},
  };
  for (const auto& c : cases) {
    ScriptedProvider provider;
    provider.add(c.script);
    // Has to exist before extract_facts runs in order to record its log lines. A new one for each
    // case keeps an earlier warning from counting for a later case.
    common::log::Capture capture;
    EXPECT_FALSE(extract_facts(provider, {said("user", "hi")})) << c.name;
    bool warned = false;
    // Looks through each record instead of searching for a text, so that the silent case fails on
    // any warning at all.
    for (const auto& r : capture.records()) warned |= r.level == common::log::Level::Warn;
    if (c.warn) {
      EXPECT_TRUE(capture.contains(common::log::Level::Warn, c.warn)) << c.name;
    } else {
      EXPECT_FALSE(warned) << c.name;
    }
  }
  ScriptedProvider unused;
  // Both messages are skipped by the formatter, which leaves an empty conversation. The provider
  // must then not be called, so no script is prepared for it.
  EXPECT_FALSE(extract_facts(unused, {said("tool", "x"), said("user", "")}));
  EXPECT_EQ(unused.calls(), 0u);
}

TEST(ExtractFacts, ErrorEventsAreIgnoredAndTheTextStillCounts) {
  ScriptedProvider provider;
  // The two text pieces around the error event join to {"styles":[]}. That is a valid object with
  // an empty list, so the call succeeds with zero facts.
  provider.add(test_support::events({ai::StreamEvent::text_delta("{\"styles\":"),
                                     ai::StreamEvent::error_event("hiccup"), ai::StreamEvent::text_delta("[]}")}));
  EXPECT_TRUE(extract_facts(provider, {said("user", "hi")}));
}

TEST(RunExtractionJob, StoresTheFactsWithTheFirstProviderAndSaysSo) {
  test::MigratedDb db;
  auto first = std::make_shared<ScriptedProvider>("first");
  auto second = std::make_shared<ScriptedProvider>("second");
  // The key is stored in normalised form: "Favourite_Editor" becomes 'favourite-editor', which is
  // what the query below looks up. The preferences list maps to the namespace 'tacit/preferences'.
  first->add(test_support::reply_text(R"({"preferences":[{"key":"Favourite_Editor","value":"vim","explicit":true}]})"));
  auto providers = std::make_shared<ProviderList>();
  providers->replace({first, second});
  common::log::Capture capture;
  // The job runs to its end on the calling thread; the database and log checks that follow rely on
  // that.
  run_extraction_job(ExtractionJob{.messages = {said("user", "I edit with vim")},
                                   .user_id = "u1",
                                   .session_id = "s1",
                                   .providers = providers,
                                   .db = db.pool()});
  EXPECT_EQ(db.text("SELECT value FROM memories WHERE namespace = 'tacit/preferences' AND key = 'favourite-editor' "
                    "AND user_id = 'u1'"),
            "vim");
  // The second provider stays unused because the first one answers.
  EXPECT_EQ(second->calls(), 0u);
  bool said_so = false;
  for (const auto& r : capture.records()) {
    // Exactly one field is allowed, the session id, so adding user ids or fact contents to this
    // log line would fail the test.
    said_so |= r.target == "vexo_agent::runner" && r.message == "extracted and stored memory facts" &&
               r.fields.size() == 1 && r.fields[0].key == "session_id" && r.fields[0].value == "s1";
  }
  EXPECT_TRUE(said_so);
}

}  // namespace
}  // namespace vexo::agent::memory
