// The cloud's records: which answers decode (defaults, null against absent, number kinds, array form, nesting,
// repeated keys) and the exact bytes they are written back as.
#include <gtest/gtest.h>

#include <functional>

#include "comm/api/catalogue.hpp"
#include "comm/api/channels.hpp"
#include "comm/api/loops.hpp"
#include "comm/api/redeem.hpp"
#include "comm/api/reviews.hpp"
#include "comm/api/skill_detail.hpp"

namespace vexo::comm::api {
namespace {

// The written-back form of an answer, or "!" when it does not decode.
template <class T>
std::function<std::string(std::string_view)> round_trip(const jr::Reader<T>& reader, bool sorted_keys = false) {
  // The lambda keeps a reference to the reader, not a copy, so the reader must outlive the
  // function returned here. The flag is copied, so one reader can serve both a sorted and an
  // unsorted function.
  return [&reader, sorted_keys](std::string_view text) -> std::string {
    auto got = decode(text, reader);
    // No JSON text starts with an exclamation mark, so this marker cannot be confused with a
    // record that was written back.
    if (!got) return "!";
    // Without sorting, the comparison also fixes the order in which the record writes its members:
    // a page gives skills, totalCount, page, pageSize. With sorting the same page reads page,
    // pageSize, skills, totalCount, so those rows check the content alone.
    return sorted_keys ? sorted(to_json(*got)).dump() : to_json(*got).dump();
  };
}

// A depth of 2 gives "[[]]". Placed as a member's value it sits inside an object, which adds one
// level: 126 arrays make a document 127 deep.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One row of the table. Each row carries its own read function, so different record types and both
// key orders can share one loop.
struct Case {
  std::string name;
  std::function<std::string(std::string_view)> read;
  std::string input;
  std::string expected;
};

// Decodes each input and compares the text written back with the expected bytes, so defaults,
// dropped keys, number forms and member order are checked in one comparison.
TEST(CloudRecordsTest, DecodeAndWriteBack) {
  // A skill row needs an id and fills the rest with defaults, but a member that is present must
  // have the right kind: a null icon or an isInstalled of 1 refuses the page. The count -1 is
  // accepted, while 4.0, "5" and 9223372036854775808, one more than a signed 64-bit integer holds,
  // are refused. The rating is a floating-point number, so 4 comes back as 4.0.
  const auto skills = round_trip(skills_page_reader());
  const auto skills_sorted = round_trip(skills_page_reader(), true);
  // Unlike a skill row, an app row must have an author. An empty author object is enough, and its
  // own members then take their defaults.
  const auto apps = round_trip(apps_page_reader());
  // A workflow row is refused without a name but takes an empty slug when none is given. Its
  // written form has no icon, category, rating or status.
  const auto workflows = round_trip(workflows_page_reader());
  // The product record is read from an object alone; the array form and a bare null are refused.
  // Its own extra members treat null as absent, yet an empty downloadUrl is kept. They are written
  // after the shared members in a fixed order, whatever the input order, and the free-form
  // typeConfig comes back with its keys sorted: id, activities becomes activities, id.
  const auto detail = round_trip(skill_detail_reader());
  // A review may also be an array of six values in the order id, userName, rating, title, body,
  // createdAt; helpful then becomes 0, and five values are too few. The distribution must hold
  // exactly five numbers and defaults to five zeros. The rating is a whole number, so 4.5 is
  // refused, while the average may be fractional.
  const auto reviews = round_trip(reviews_response_reader());
  const auto reviews_sorted = round_trip(reviews_response_reader(), true);
  // Status and artifact are required. A missing installs list becomes an empty one, but a null
  // list is refused, whereas a null checkoutUrl counts as absent and is not written. The tier is
  // kept as free JSON with sorted keys.
  const auto redeem = round_trip(code_redeem_response_reader());
  // The row expected when nothing but the id p1 is given. It serves both as a page row and as a
  // whole product record. Rows that expect further members cut off its last character, the closing
  // brace, and append them, so the text must keep ending in a single brace.
  const std::string empty_skill =
      R"({"id":"p1","name":"","slug":"","description":"","icon":"","category":"","version":"",)"
      R"("author":{"id":"","name":"","verified":false},"installCount":0,"rating":0.0,"reviewCount":0,)"
      R"("isInstalled":false,"status":""})";
  // A fragment without outer braces, so it can be spliced into an input and into the expected
  // text. Its members already stand in written order, which lets the same bytes serve on both
  // sides.
  const std::string artifact = R"("artifact":{"id":"a","name":"b","type":"skill","code":"c"})";
  // The nesting rows come in pairs around the limit: 126 arrays inside the object make 127 levels
  // and decode, 127 arrays make 128 and do not. The limit counts even under a key that is
  // otherwise dropped, as the x rows show. Repeated keys refuse a record when the key is a known
  // one, even with equal values; an ignored key such as the top-level verified may repeat.
  const Case cases[] = {
      // Catalogue pages and rows.
      {"empty skills page", skills_sorted, R"({"skills": []})",
       R"({"page":0,"pageSize":0,"skills":[],"totalCount":0})"},
      {"empty object page", skills, "{}", "!"},
      {"null list", skills, R"({"skills":null})", "!"},
      {"skill row with only an id", skills, R"({"skills":[{"id":"p1"}]})",
       R"({"skills":[)" + empty_skill + R"(],"totalCount":0,"page":0,"pageSize":0})"},
      {"skill row as an array", skills, R"({"skills":[["p1"]]})",
       R"({"skills":[)" + empty_skill + R"(],"totalCount":0,"page":0,"pageSize":0})"},
      {"skill row as an empty array", skills, R"({"skills":[[]]})", "!"},
      {"app without author", apps, R"({"apps":[{"id":"a","name":"n","slug":"s"}]})", "!"},
      {"app with an empty author", apps, R"({"apps":[{"id":"a","name":"n","slug":"s","author":{}}]})",
       R"({"apps":[{"id":"a","name":"n","slug":"s","description":"","icon":"","category":"","version":"",)"
       R"("author":{"id":"","name":"","verified":false},"installCount":0,"rating":0.0,"reviewCount":0,)"
       R"("isInstalled":false,"status":""}],"totalCount":0,"page":0,"pageSize":0})"},
      {"workflow without name", workflows, R"({"workflows":[{"id":"w","author":{}}]})", "!"},
      {"workflow without slug", workflows, R"({"workflows":[{"id":"w","name":"W","author":{}}]})",
       R"({"workflows":[{"id":"w","name":"W","slug":"","description":"","version":"",)"
       R"("author":{"id":"","name":"","verified":false},"installCount":0,"isInstalled":false}],)"
       R"("totalCount":0,"page":0,"pageSize":0})"},
      {"rating 4 is 4.0", skills, R"({"skills":[{"id":"p","rating":4,"installCount":-1}],"totalCount":500})",
       R"({"skills":[{"id":"p","name":"","slug":"","description":"","icon":"","category":"","version":"",)"
       R"("author":{"id":"","name":"","verified":false},"installCount":-1,"rating":4.0,"reviewCount":0,)"
       R"("isInstalled":false,"status":""}],"totalCount":500,"page":0,"pageSize":0})"},
      {"installCount 4.0", skills, R"({"skills":[{"id":"p","installCount":4.0}]})", "!"},
      {"installCount as text", skills, R"({"skills":[{"id":"p","installCount":"5"}]})", "!"},
      {"installCount 2^63", skills, R"({"skills":[{"id":"p","installCount":9223372036854775808}]})", "!"},
      {"isInstalled 1", skills, R"({"skills":[{"id":"p","isInstalled":1}]})", "!"},
      {"icon null", skills, R"({"skills":[{"id":"p","icon":null}]})", "!"},
      {"author as text", skills, R"({"skills":[{"id":"p","author":"me"}]})", "!"},
      {"repeated key in a row", skills, R"({"skills":[{"id":"p","name":"a","name":"a"}]})", "!"},
      {"extra keys dropped", skills_sorted, R"({"skills":[],"price":{"x":[1,2]},"tags":["a"]})",
       R"({"page":0,"pageSize":0,"skills":[],"totalCount":0})"},
      {"second value after the page", skills, R"({"skills":[]} {})", "!"},
      {"nesting 127 deep", skills_sorted, R"({"skills":[],"x":)" + nested_arrays(126) + "}",
       R"({"page":0,"pageSize":0,"skills":[],"totalCount":0})"},
      {"nesting 128 deep", skills, R"({"skills":[],"x":)" + nested_arrays(127) + "}", "!"},
      // The product record.
      {"detail with only an id", detail, R"({"id":"p1"})", empty_skill},
      {"detail without id", detail, R"({"name":"x"})", "!"},
      {"detail as an array", detail, R"(["p1"])", "!"},
      {"detail null", detail, "null", "!"},
      {"own members null are absent", detail, R"({"id":"p1","manifest":null,"downloadUrl":null})", empty_skill},
      {"own members kept", detail,
       R"({"downloadUrl":"","id":"p1","typeConfig":{"id":"w","activities":[]},"manifest":{},"type":"role"})",
       empty_skill.substr(0, empty_skill.size() - 1) +
           R"(,"manifest":{},"type":"role","typeConfig":{"activities":[],"id":"w"},"downloadUrl":""})"},
      {"top-level verified ignored, even twice", detail, R"({"id":"p1","verified":true,"verified":1})", empty_skill},
      {"repeated name", detail, R"({"id":"p1","name":"a","name":"b"})", "!"},
      {"repeated downloadUrl", detail, R"({"id":"p1","downloadUrl":"a","downloadUrl":"a"})", "!"},
      {"author verified 1", detail, R"({"id":"p1","author":{"verified":1}})", "!"},
      {"isInstalled as text", detail, R"({"id":"p1","isInstalled":"true"})", "!"},
      {"manifest 127 deep", detail, R"({"id":"p1","manifest":)" + nested_arrays(126) + "}",
       empty_skill.substr(0, empty_skill.size() - 1) + R"(,"manifest":)" + nested_arrays(126) + "}"},
      {"manifest 128 deep", detail, R"({"id":"p1","manifest":)" + nested_arrays(127) + "}", "!"},
      // Reviews.
      {"empty reviews page", reviews_sorted, R"({"reviews": []})",
       R"({"average":0.0,"distribution":[0,0,0,0,0],"reviews":[],"totalCount":0})"},
      {"reviews null", reviews, R"({"reviews":null})", "!"},
      {"one bad review rejects the page", reviews,
       R"({"reviews":[{"id":"r","userName":"u","rating":-1,"title":"t","body":"b","createdAt":"c","avatar":"x"},)"
       R"(["r2","u","5","t","b","c"]]})",
       "!"},
      {"review array form", reviews, R"({"reviews":[["r2","u",5,"t","b","c"]],"average":4,"totalCount":500})",
       R"({"reviews":[{"id":"r2","userName":"u","rating":5,"title":"t","body":"b","createdAt":"c","helpful":0}],)"
       R"("totalCount":500,"average":4.0,"distribution":[0,0,0,0,0]})"},
      {"review array of five", reviews, R"({"reviews":[["r2","u",5,"t","b"]]})", "!"},
      {"review without title", reviews,
       R"({"reviews":[{"id":"r","userName":"u","rating":1,"body":"b","createdAt":"c"}]})", "!"},
      {"rating 4.5", reviews,
       R"({"reviews":[{"id":"r","userName":"u","rating":4.5,"title":"t","body":"b","createdAt":"c"}]})", "!"},
      {"distribution of four", reviews, R"({"reviews":[],"distribution":[1,2,3,4]})", "!"},
      {"distribution of six", reviews, R"({"reviews":[],"distribution":[1,2,3,4,5,6]})", "!"},
      {"distribution kept in order", reviews, R"({"reviews":[],"distribution":[0,1,2,3,4]})",
       R"({"reviews":[],"totalCount":0,"average":0.0,"distribution":[0,1,2,3,4]})"},
      {"average as text", reviews, R"({"reviews":[],"average":"4.5"})", "!"},
      // Redemption.
      {"redeem minimal", redeem, R"({"status":"ok",)" + artifact + "}",
       R"({"status":"ok",)" + artifact + R"(,"installs":[]})"},
      {"redeem tier kept, nulls absent", redeem,
       R"({"tier":{"name":"pro","n":2},"checkoutUrl":null,"status":"payment_required",)" + artifact + "}",
       R"({"status":"payment_required",)" + artifact + R"(,"installs":[],"tier":{"n":2,"name":"pro"}})"},
      {"redeem installs null", redeem, R"({"status":"ok","installs":null,)" + artifact + "}", "!"},
      {"redeem install without status", redeem, R"({"status":"ok","installs":[{"botId":"b"}],)" + artifact + "}", "!"},
      {"redeem install with an extra key", redeem,
       R"({"status":"ok","installs":[{"botId":"b","status":"done","x":1}],)" + artifact + "}",
       R"({"status":"ok",)" + artifact + R"(,"installs":[{"botId":"b","status":"done"}]})"},
      {"redeem without artifact", redeem, R"({"status":"payment_required"})", "!"},
      {"redeem artifact null", redeem, R"({"status":"ok","artifact":null})", "!"},
      {"redeem status twice", redeem, R"({"status":"ok","status":"ok",)" + artifact + "}", "!"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
  // identifies the one that failed.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.name;
}

// Checks how the decoded product record picks its document text from manifest and contentMd, and
// its package address from downloadUrl or the built-in path.
TEST(CloudRecordsTest, DocumentTextAndPackageLocation) {
  // The result is dereferenced without a check, so inputs passed here must be ones that decode.
  const auto with = [](std::string_view json) { return *decode(json, skill_detail_reader()); };
  EXPECT_EQ(with(R"({"id":"p","manifest":"# Doc"})").document_text(), "# Doc");
  // An empty manifest string counts as no document, so the text falls through to contentMd.
  EXPECT_EQ(with(R"({"id":"p","manifest":"","contentMd":"md"})").document_text(), "md");
  // A manifest that is not a string still wins over contentMd. It is returned as compact JSON with
  // sorted keys, which is why the spaces disappear and a comes before b.
  EXPECT_EQ(with(R"({"id":"p","manifest":{"b": 1, "a": [true]},"contentMd":"md"})").document_text(),
            R"({"a":[true],"b":1})");
  EXPECT_EQ(with(R"({"id":"p","manifest":true})").document_text(), "true");
  // With no manifest and an empty contentMd the answer is no value at all, not an empty string.
  EXPECT_EQ(with(R"({"id":"p","contentMd":""})").document_text(), std::nullopt);

  // The path is built from the argument, not from the record's own id p. The slash is
  // percent-encoded so that a/b stays one path segment.
  EXPECT_EQ(with(R"({"id":"p"})").package_location("a/b"), "/api/v1/apps/a%2Fb/download");
  // An empty downloadUrl is treated like a missing one, although decoding keeps the two apart.
  EXPECT_EQ(with(R"({"id":"p","downloadUrl":""})").package_location("a"), "/api/v1/apps/a/download");
  EXPECT_EQ(with(R"({"id":"p","downloadUrl":"https://cdn/x.pakt"})").package_location("a"), "https://cdn/x.pakt");
}

// Decodes the loop, channel and member lists, then converts their entries with to_info to check
// the renamed keys and omitted members.
TEST(CloudRecordsTest, LoopsAndChannels) {
  // The two entries differ on purpose: the first has an unknown key and a count, the second a null
  // description and no count. Both must decode.
  auto loops = decode(R"({"loops":[{"loopId":"l1","loopName":"One","memberCount":3,"x":1},)"
                      R"({"loopId":"l2","loopName":"Two","description":null}],"other":true})",
                      loops_response_reader());
  ASSERT_TRUE(loops);
  ASSERT_EQ(loops->loops.size(), 2u);
  EXPECT_EQ(loops->loops[0].member_count, 3);
  // The converted form renames loopId and loopName to id and name, and leaves out the description
  // and the count that have no value.
  EXPECT_EQ(to_json(to_info(loops->loops[1])).dump(), R"({"id":"l2","name":"Two"})");
  // A null description is accepted above, but a null memberCount is not; absent and null are
  // different for this member. The next check refuses a fraction for the same count.
  EXPECT_FALSE(decode(R"({"loops":[{"loopId":"l","loopName":"n","memberCount":null}]})", loops_response_reader()));
  EXPECT_FALSE(decode(R"({"loops":[{"loopId":"l","loopName":"n","memberCount":2.5}]})", loops_response_reader()));
  EXPECT_FALSE(decode(R"({})", loops_response_reader()));

  EXPECT_FALSE(
      decode(R"({"channels":[{"channelId":"c","channelName":"n","loopId":"l"}]})", loop_channels_response_reader()));
  auto channels = decode(R"({"channels":[{"channelId":"c","channelName":"n","loopId":"l","loopName":"L","x":1}]})",
                         loop_channels_response_reader());
  ASSERT_TRUE(channels);
  EXPECT_EQ(to_info(channels->channels[0]), (LoopChannelInfo{"c", "n", "l", "L"}));

  // The flags and names of a member may be left out but not set to null: the entry with only a
  // botId further down decodes, these two do not.
  EXPECT_FALSE(decode(R"({"members":[{"botId":"b","isOnline":null}]})", channel_members_response_reader()));
  EXPECT_FALSE(decode(R"({"members":[{"botId":"b","botName":null}]})", channel_members_response_reader()));
  auto members = decode(R"({"members":[{"botId":"b"},{"botId":"c","role":"lead","isOnline":true,"botSlug":"s"}]})",
                        channel_members_response_reader());
  ASSERT_TRUE(members);
  // Absent name and online state are written with their defaults, while the absent role is left
  // out.
  EXPECT_EQ(to_json(to_info(members->members[0])).dump(), R"({"bot_id":"b","bot_name":"","is_online":false})");
  // The botSlug of the second member is accepted when decoding but does not appear in the
  // converted form.
  EXPECT_EQ(to_json(to_info(members->members[1])).dump(),
            R"({"bot_id":"c","bot_name":"","role":"lead","is_online":true})");
}

// The payload of a channel message is a string that should hold JSON of its own. Whatever it
// holds, a message is still produced; an unusable payload just leaves the content empty.
TEST(CloudRecordsTest, MessagePayloadsAreReadLeniently) {
  struct Payload {
    std::string payload;
    std::string expected;
  };
  // Text is taken only from a content object with a text member, so a content of "hi" gives
  // nothing. Surrounding whitespace is accepted, but other characters after the value make the
  // whole payload unusable. An empty role is left out like a missing one.
  const Payload cases[] = {
      {R"({"content":{"text":"hi"},"metadata":{"role":"user"}})",
       R"({"id":"m","from":"s","content":"hi","created_at":"t","role":"user"})"},
      {R"({"content":{"text":"hi"},"metadata":{"role":""}})",
       R"({"id":"m","from":"s","content":"hi","created_at":"t"})"},
      {"{}", R"({"id":"m","from":"s","content":"","created_at":"t"})"},
      {"plain text", R"({"id":"m","from":"s","content":"","created_at":"t"})"},
      {"", R"({"id":"m","from":"s","content":"","created_at":"t"})"},
      {"null", R"({"id":"m","from":"s","content":"","created_at":"t"})"},
      {"42", R"({"id":"m","from":"s","content":"","created_at":"t"})"},
      {R"({"content":{"text":"hi"}} trailing)", R"({"id":"m","from":"s","content":"","created_at":"t"})"},
      {R"({"content":"hi"})", R"({"id":"m","from":"s","content":"","created_at":"t"})"},
      {" \t{\"content\":{\"text\":\"ok\"}}\r\n", R"({"id":"m","from":"s","content":"ok","created_at":"t"})"},
  };
  for (const auto& c : cases) {
    // Everything but the payload is fixed, so the expected texts can differ in content and role
    // alone.
    const ChannelMessageRaw raw{
        .msg_id = "m", .sender_id = "s", .payload = c.payload, .created_at = "t", .stream = "", .seq = 0};
    EXPECT_EQ(to_json(to_message(raw)).dump(), c.expected) << c.payload;
  }
  // The leniency stops at the inner payload. The record around it is decoded strictly, so a seq
  // given as text refuses the answer.
  EXPECT_FALSE(decode(R"({"messages":[{"msgId":"m","senderId":"s","payload":"{}","createdAt":"t","seq":"1"}]})",
                      channel_messages_response_reader()));
  EXPECT_FALSE(
      decode(R"({"messages":[{"msgId":"m","senderId":"s","payload":"{}"}]})", channel_messages_response_reader()));
  // An empty list is a valid answer, whereas the next line shows that a missing list is not.
  EXPECT_TRUE(decode(R"({"messages":[]})", channel_messages_response_reader()));
  EXPECT_FALSE(decode(R"({})", channel_messages_response_reader()));
}

}  // namespace
}  // namespace vexo::comm::api
