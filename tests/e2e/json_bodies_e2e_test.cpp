// Request bodies through the running program, route by route: a route that reads a typed record refuses an empty
// object, an array and a member of the wrong type with 422 before anything happens; a route that takes any JSON
// value answers each of them as it answers any other body (a validation error, or a success whose effect is
// checked in the database or on disk); a route that reads the raw bytes takes them without the JSON reader.
// Every route with a JSON body refuses a non-JSON content type (415) and malformed JSON (400) with the reader's
// own plain text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "db/queries/run.hpp"
#include "e2e/running_app.hpp"
#include "net/http_client.hpp"
#include "server/http/route_table.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

// The access token is issued for this id and make_fixtures inserts the matching user row, so the
// /user/me cases read and change that row.
constexpr const char* kUserId = "user-bodies";
// Lies outside the API prefix, so it is used without api(). BodiesApp::send compares the path with
// it to choose the token.
constexpr std::string_view kMcpPath = "/agent/mcp";
// Opens each 422 answer checked here; the reason and the position follow it.
constexpr std::string_view kTyped = "Failed to deserialize the JSON body into the target type: ";

std::string api(std::string_view path) { return std::string(server::kApiPrefix) + std::string(path); }
std::string typed(std::string_view reason) { return std::string(kTyped) + std::string(reason); }
// Builds the compact form the routes send, for example {"error":"code is required"}. Most error
// answers are compared whole, so a space or another member would count as a difference.
std::string error_json(std::string_view message) { return Json{{"error", message}}.dump(); }

enum class Match { Exact, Contains };

// What the request leaves behind: one value read with SQL, or a file's text (a path relative to the data
// directory unless absolute). Placeholders in braces name fixtures.
struct Effect {
  // When this is set the file is not read. With both sql and file empty the case checks the answer
  // alone.
  std::string sql;
  std::string file;
  // Placeholders are filled here too, so an expected value can name something known only at run
  // time, such as {model_active}.
  std::string value;
  Match match = Match::Exact;
};

// The cases are written as positional lists, so the order of these members is part of the table:
// moving one or adding one in the middle would shift the values of the cases below. New members
// belong at the end, with a default.
struct BodyCase {
  std::string method;
  std::string path;  // from the root; placeholders in braces name fixtures
  std::string body;
  // Has no default, so a case has to state its status. Routes that take any JSON value report a
  // validation error as 500, and typed records are refused with 422.
  int status;
  std::string answer;  // the whole answer, or with has() a part of it
  // Checked after the answer. On a refused request it shows that nothing was written, on an
  // accepted one which members were taken.
  Effect effect = {};
  std::string content_type = "application/json";  // empty: none sent
  // Concerns the answer only; the effect has its own match. The cases set it through has() and not
  // by position.
  Match match = Match::Exact;
};

// The text is compared with the first column of the first row. Queries that look at several
// columns join them with a separator, as in "Vexo|calm", so that one string covers them.
Effect row(std::string sql, std::string value) { return {std::move(sql), "", std::move(value)}; }
// Compares the whole file, so an expected empty text means a file that exists and is empty.
Effect file_is(std::string file, std::string text) { return {"", std::move(file), std::move(text)}; }
// For files that hold more than the case wrote, such as models.yaml, where only the new entry is
// looked for.
Effect file_has(std::string file, std::string part) { return {"", std::move(file), std::move(part), Match::Contains}; }

// A case whose answer need only hold the expected text.
BodyCase has(BodyCase c) {
  // Works on its own copy, so it can wrap a braced case right inside the table.
  c.match = Match::Contains;
  return c;
}

// Runs one program and reaches it from two sides: requests over HTTP, and effects read directly
// from its database and data directory. Fixture values found at run time are stored by name and
// put into paths, bodies, queries and expected texts by fill(). start() must succeed before
// requests are sent or SQL is run, since it sets the token and the pool.
class BodiesApp {
 public:
  // HOME points to a temporary folder, so the file browser's default listing shows a known marker
  // file and not the home of whoever runs the test.
  BodiesApp() : app_(std::nullopt, {"HOME=" + home_.path().string()}) {}

  ::testing::AssertionResult start() {
    // Failures come back as an assertion result, so the caller's ASSERT_TRUE prints the app's
    // error and its last output and ends the test.
    if (!app_.ok()) return ::testing::AssertionFailure() << app_.error() << "\n" << app_.output_tail();
    token_ = app_.access_token(kUserId);
    auto pool = db::open_database((app_.data_dir() / "data" / "vexo.db").string());
    if (!pool) return ::testing::AssertionFailure() << pool.error().message();
    // A connection pool of the test's own on the file the program is using. It stays open across
    // the restarts that send() may make.
    pool_.emplace(std::move(*pool));
    return ::testing::AssertionSuccess();
  }

  // Sends the request, restarting the program first when the sign-in limiter would refuse it.
  std::expected<net::HttpResponse, net::HttpError> send(const std::string& method, const std::string& path,
                                                        const std::string& content_type, const std::string& body) {
    // The count goes up only for limited routes, because && skips the increment for others. The
    // first nine go straight out; the tenth makes the count 10, restarts the program and is then
    // counted as the first of a new run.
    if (rate_limited(method, path) && ++limited_sent_ > 9) {
      // A failed restart is recorded but the request still goes out, so its own failure shows up
      // as well.
      EXPECT_TRUE(app_.restart()) << app_.error() << app_.output_tail();
      limited_sent_ = 1;
    }
    net::HttpRequest request;
    request.method = method;
    // The port is read after a possible restart, so the request goes to the process that is
    // running now. Placeholders in the path are filled at this point, which lets the table name
    // ids that did not exist when it was written.
    request.url = "http://127.0.0.1:" + std::to_string(app_.port()) + fill(path);
    // The MCP endpoint takes its own token, the one the program hands the agent programs it starts.
    const std::string token = path == kMcpPath ? file(".agent-mcp-token") : token_;
    // The bearer token goes with every request, also to routes that need none, such as the
    // sign-in.
    request.headers = {{"Host", "127.0.0.1:" + std::to_string(app_.port())}, {"Authorization", "Bearer " + token}};
    // An empty type leaves the header out altogether, which is different from sending it with an
    // empty value.
    if (!content_type.empty()) request.headers.push_back({"Content-Type", content_type});
    request.body = fill(body);
    return net::fetch(request);
  }

  // The parsed answer of a fixture request that must succeed.
  Json call(const std::string& method, const std::string& path, const Json& body) {
    // Adds the API prefix itself, so fixture calls pass the short path, while the cases hold paths
    // from the root.
    const auto answer = send(method, api(path), "application/json", body.dump());
    // The failure is recorded without stopping, because this function returns a value; the test
    // checks for recorded failures once the fixtures are done.
    EXPECT_TRUE(answer && answer->head.status == 200)
        << method << " " << path << ": " << (answer ? answer->body : answer.error().message);
    // Text that is not JSON gives a discarded value and not an exception; without an answer the
    // result is a JSON null.
    return answer ? Json::parse(answer->body, nullptr, false) : Json();
  }

  // One value of the first row, as text ("NULL" for SQL NULL).
  std::string sql(const std::string& query) const {
    // SQL NULL becomes the word NULL, so a cleared column can be told from an empty text in the
    // expected value.
    auto value = db::queries::read_one(*pool_, fill(query), [](const db::Statement& row) {
      return db::queries::QueryResult<std::string>(row.column_is_null(0) ? "NULL" : row.column_text(0));
    });
    // A failed query gives its message in angle brackets. That matches no expected value, so the
    // check fails and prints the reason.
    return value ? *value : "<" + value.error().message() + ">";
  }
  // ASSERT_TRUE leaves only this function; make_fixtures goes on after a failed statement and the
  // test stops later.
  void execute(const std::string& statement) const {
    const auto done = db::queries::execute_counted(*pool_, fill(statement));
    ASSERT_TRUE(done) << statement << ": " << done.error().message();
  }

  std::string file(const std::string& path) const {
    // The path may be a placeholder, as with the skill file whose path the program reported. An
    // absolute path is used as it is, a relative one is taken from the data directory.
    std::filesystem::path full(fill(path));
    if (full.is_relative()) full = app_.data_dir() / full;
    std::ifstream in(full, std::ios::binary);
    // A missing file must not look like an empty one, because the heartbeat cases expect an empty
    // file after bodies without a text content.
    if (!in) return "<missing " + full.string() + ">";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Setting a name again replaces its value.
  void set(const std::string& name, const std::string& value) { fixtures_[name] = value; }
  // Replaces only the names that were set, braces included: with "role" set, {role} is replaced,
  // while the body {} and a JSON object such as {"role":1} stay as they are. An unknown name also
  // stays, and then shows up in the request or in the failed check.
  std::string fill(std::string text) const {
    for (const auto& [name, value] : fixtures_) {
      const std::string mark = "{" + name + "}";
      // The search goes on behind the inserted value, so a value that holds its own mark cannot
      // make the loop endless.
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
        text.replace(at, mark.size(), value);
      }
    }
    return text;
  }

  const std::filesystem::path& home() const { return home_.path(); }
  const std::filesystem::path& data_dir() const { return app_.data_dir(); }
  std::string output_tail() const { return app_.output_tail(); }

 private:
  // Reads the guards from the program's own route table, so a route that gains or loses the
  // limiter is counted rightly without a change here. The path is compared as plain text: a route
  // with a parameter in its pattern does not match its filled-in path.
  static bool rate_limited(const std::string& method, const std::string& path) {
    for (const auto& route : server::api_routes()) {
      if (route.guard != server::Guard::RateLimit && route.guard != server::Guard::RateLimitOptionalBearer) continue;
      if (server::method_name(route.method) == method && api(route.path) == path) return true;
    }
    return false;
  }

  // Declared before app_, whose start needs the path for HOME, and so removed only after the
  // program has ended.
  TempDir home_;
  RunningApp app_;
  std::string token_;
  // Empty until start(), as the database is opened only when the program is known to run. Being
  // declared after app_, it is closed before the program is stopped.
  std::optional<db::DbPool> pool_;
  // Names without braces; fill() adds them.
  std::map<std::string, std::string> fixtures_;
  // Limited requests sent since the program last started.
  int limited_sent_ = 0;
};

// The rows, files and ids the cases act on.
void make_fixtures(BodiesApp& t) {
  { std::ofstream(t.home() / "home-marker.txt") << "here"; }
  { std::ofstream(t.data_dir() / "HEARTBEAT.md") << "old heartbeat"; }
  // Inserted directly, with an empty password hash, since the access token does not come from a
  // sign-in here. It is the only user, which is why the setup and registration cases expect a
  // count of 1 or no new address.
  t.execute(std::string("INSERT INTO users (id, email, password_hash, name, created_at, updated_at) VALUES ('") +
            kUserId + "', 'owner@example.com', '', 'Owner', 0, 0)");
  // Chats and messages are inserted with SQL because the cases need ids that are known beforehand.
  t.execute("INSERT INTO chats (id, title, created_at, updated_at) VALUES ('chat-fixture', 'Fixture', 0, 0)");
  // The text "original" and the single message are what refused edits and sends must leave
  // unchanged.
  t.execute(
      "INSERT INTO chat_messages (id, chat_id, role, content, created_at) "
      "VALUES ('msg-fixture', 'chat-fixture', 'user', 'original', 0)");
  // The database gives the id, so it is read back for the paths of the memory cases.
  t.execute("INSERT INTO memories (namespace, key, value) VALUES ('default', 'fixture', 'remembered')");
  t.set("memory", t.sql("SELECT id FROM memories WHERE key = 'fixture'"));

  // The priority 7 differs from the 50 that a new profile gets by default. After an update with
  // 7.5 the row must still say 7, which shows that the member was skipped and not rounded or
  // reset.
  t.set("provider",
        t.call("POST", "/providers", {{"name", "Fixture"}, {"provider", "openai"}, {"priority", 7}}).value("id", ""));
  // Works the same way with 70: the case that sends 7.5 together with a persona expects
  // "70|Careful.", the old number beside the new text.
  t.call("POST", "/agent/advisors", {{"name", "Fixture"}, {"priority", 70}});
  // Created disabled; the cases read the flag back as 0 together with the schedule and the
  // message, so an update must not switch the task on.
  t.call("POST", "/tasks",
         {{"name", "fixture-task"}, {"schedule", "0 0 9 * * *"}, {"message", "old"}, {"enabled", false}});
  // The program chooses where the skill is stored, so the path is taken from its answer and the
  // file is read there later.
  t.set("skill_file",
        t.call("POST", "/skills", {{"name", "fixture-skill"}, {"content", "name: fixture-skill\n"}}).value("path", ""));
  // The cases compare the stored address only. A null sent for it must leave it in place while the
  // name beside it changes.
  t.set("integration",
        t.call("POST", "/integrations", {{"name", "Fixture"}, {"serverUrl", "http://127.0.0.1:1/mcp"}})["integration"]
            .value("id", ""));
  // The route wants the definition as a string that holds JSON, so the object is dumped first. One
  // of the cases sends a plain object and expects "definition required".
  const std::string definition =
      Json{{"id", "fixture"}, {"name", "Fixture"}, {"version", "1"}, {"activities", {{{"id", "a"}, {"intent", "x"}}}}}
          .dump();
  t.set("workflow",
        t.call("POST", "/workflows", {{"name", "Fixture"}, {"definition", definition}})["workflow"].value("id", ""));
  // Exactly one binding, so that the refused updates can be checked by a count that is still 1; a
  // route that cleared the bindings before it validated the body would leave 0.
  t.call("PUT", "/workflows/" + t.fill("{workflow}") + "/bindings",
         {{"bindings", {{{"interfaceName", "notes"}, {"tool", "note-tool"}}}}});
  // A blank role needs no roleMd, and the cases know it by the name "New Agent" that the program
  // gives it.
  t.set("role", t.call("POST", "/roles", {{"blank", true}})["role"].value("id", ""));
  // The trigger "manual" must outlive an update that sends the number 5 for it, while the
  // description "first" becomes "second".
  t.call("POST", "/roles/" + t.fill("{role}") + "/workflows",
         {{"bindingName", "daily"}, {"triggerType", "manual"}, {"description", "first"}});
  // Takes a model from the catalogue the program set up, so no model name is fixed in the table.
  // The three queries share their order and therefore describe the same row, provided nothing
  // changes the catalogue in between.
  t.set("model_provider", t.sql("SELECT provider FROM provider_models ORDER BY id LIMIT 1"));
  t.set("model_id", t.sql("SELECT model_id FROM provider_models ORDER BY id LIMIT 1"));
  // Kept because the case sends "active" as the string "true": the stored flag must then be as it
  // was, whichever value that is.
  t.set("model_active", t.sql("SELECT is_active FROM provider_models ORDER BY id LIMIT 1"));
  // Lets the browse case expect the exact folder that is listed when no path is given.
  t.set("home", t.home().string());
}

// Per route, the answer to an empty object, an array and a member of the wrong type (beside a right one, where
// the route takes any JSON value, so that the effect shows what was taken and what was ignored).
std::vector<BodyCase> body_cases() {
  // The store cases expect this for each of their bodies, also for a rating that is a word: the
  // absent cloud link decides, not the content.
  const std::string not_connected = error_json("not connected to Corvanet");
  // Must be equal to kMcpPath character by character, or send() would use the user's token.
  const std::string mcp(kMcpPath);
  // Holds the place of the effect: the content type comes after it in BodyCase, so a case that
  // changes the type but checks nothing further has to pass an effect first.
  const Effect none;
  // Left open inside the message string; each case appends the reason and the closing quote. The
  // end of the reason is thereby checked too, although has() looks only for a part of the answer.
  const std::string rpc_parse = R"("code":-32700,"message":"Parse error: )";
  // The cases run in this order against one program and one database, and later ones build on
  // earlier ones. The three bodies sent to /chats each make a chat, so the counts read 1, 2 and 3.
  // The bodies that change a fixture's name come after those that expect the old one: {} and [] on
  // the workflow still answer "Fixture", then the third makes the row "Renamed|1.0". Insert or
  // move a case only after checking the rows that its neighbours read.
  return {
      // Sign-in: typed records, refused before anything is looked up or written.
      {"POST", api("/auth/login"), "{}", 422, typed("missing field `email` at line 1 column 2")},
      {"POST", api("/auth/login"), "[]", 422,
       typed("invalid length 0, expected struct LoginRequest with 2 elements at line 1 column 2")},
      {"POST", api("/auth/login"), R"({"email":5,"password":"pw"})", 422,
       typed("invalid type: integer `5`, expected a string at line 1 column 10")},
      {"POST", api("/auth/register"), "{}", 422, typed("missing field `email` at line 1 column 2")},
      {"POST", api("/auth/register"), "[]", 422,
       typed("invalid length 0, expected struct RegisterRequest with 3 elements at line 1 column 2")},
      {"POST", api("/auth/register"), R"({"email":"new@example.com","password":"pw","name":5})", 422,
       typed("invalid type: integer `5`, expected a string at line 1 column 51"),
       row("SELECT COUNT(*) FROM users WHERE email = 'new@example.com'", "0")},
      {"POST", api("/auth/register"), R"({"email":"new@example.com","password":"pw"})", 422,
       typed("missing field `name` at line 1 column 43"),
       row("SELECT COUNT(*) FROM users WHERE email = 'new@example.com'", "0")},
      {"POST", api("/auth/refresh"), "{}", 422, typed("missing field `refreshToken` at line 1 column 2")},
      {"POST", api("/auth/refresh"), "[]", 422,
       typed("invalid length 0, expected struct RefreshTokenRequest with 1 elements at line 1 column 2")},
      {"POST", api("/auth/refresh"), R"({"refreshToken":5})", 422,
       typed("invalid type: integer `5`, expected a string at line 1 column 17")},
      {"POST", api("/auth/forgot"), "{}", 422, typed("missing field `email` at line 1 column 2")},
      {"POST", api("/auth/forgot"), "[]", 422,
       typed("invalid length 0, expected struct ForgotPasswordRequest with 1 elements at line 1 column 2")},
      {"POST", api("/auth/forgot"), R"({"email":["owner@example.com"]})", 422,
       typed("invalid type: sequence, expected a string at line 1 column 10")},
      {"POST", api("/auth/reset"), "{}", 422, typed("missing field `token` at line 1 column 2")},
      {"POST", api("/auth/reset"), "[]", 422,
       typed("invalid length 0, expected struct ResetPasswordRequest with 2 elements at line 1 column 2")},
      {"POST", api("/auth/reset"), R"({"token":"t","password":null})", 422,
       typed("invalid type: null, expected a string at line 1 column 28")},
      {"POST", api("/auth/verify"), "{}", 422, typed("missing field `token` at line 1 column 2")},
      {"POST", api("/auth/verify"), "[]", 422,
       typed("invalid length 0, expected struct VerifyEmailRequest with 1 elements at line 1 column 2")},
      {"POST", api("/auth/verify"), R"({"token":true})", 422,
       typed("invalid type: boolean `true`, expected a string at line 1 column 13")},
      {"POST", api("/auth/resend"), "{}", 422, typed("missing field `email` at line 1 column 2")},
      {"POST", api("/auth/resend"), "[]", 422,
       typed("invalid length 0, expected struct ResendVerificationRequest with 1 elements at line 1 column 2")},
      {"POST", api("/auth/resend"), R"({"email":{}})", 422,
       typed("invalid type: map, expected a string at line 1 column 10")},
      // First-run setup: any JSON value; a member that is not a string is absent.
      {"POST", api("/setup/admin"), "{}", 500, error_json("validation error: email required"),
       row("SELECT COUNT(*) FROM users", "1")},
      {"POST", api("/setup/admin"), "[]", 500, error_json("validation error: email required")},
      {"POST", api("/setup/admin"), R"({"email":5,"password":"pw"})", 500,
       error_json("validation error: email required"), row("SELECT COUNT(*) FROM users", "1")},
      {"POST", api("/setup/admin"), R"({"email":"admin@example.com","password":5})", 500,
       error_json("validation error: password required")},
      has({"PUT", api("/setup/personality"), "{}", 200, R"("name":"Vexo")"}),
      has({"PUT", api("/setup/personality"), "[]", 200, R"("name":"Vexo")"}),
      has({"PUT", api("/setup/personality"), R"({"name":5,"vibe":"calm"})", 200, R"("vibe":"calm")",
           row("SELECT name || '|' || vibe FROM agent_profile WHERE id = 1", "Vexo|calm")}),
      // Chats and messages.
      has({"POST", api("/chats"), "{}", 200, R"("title":"New Chat")",
           row("SELECT COUNT(*) FROM chats WHERE title = 'New Chat'", "1")}),
      has({"POST", api("/chats"), "[]", 200, R"("title":"New Chat")",
           row("SELECT COUNT(*) FROM chats WHERE title = 'New Chat'", "2")}),
      has({"POST", api("/chats"), R"({"title":42})", 200, R"("title":"New Chat")",
           row("SELECT COUNT(*) FROM chats WHERE title = 'New Chat'", "3")}),
      {"PUT", api("/chats/chat-fixture"), "{}", 200, R"({"success":true})",
       row("SELECT title FROM chats WHERE id = 'chat-fixture'", "Fixture")},
      {"PUT", api("/chats/chat-fixture"), "[]", 200, R"({"success":true})",
       row("SELECT title FROM chats WHERE id = 'chat-fixture'", "Fixture")},
      {"PUT", api("/chats/chat-fixture"), R"({"title":42})", 200, R"({"success":true})",
       row("SELECT title FROM chats WHERE id = 'chat-fixture'", "Fixture")},
      {"POST", api("/chats/message"), "{}", 500, error_json("validation error: chatId required")},
      {"POST", api("/chats/message"), "[]", 500, error_json("validation error: chatId required")},
      {"POST", api("/chats/message"), R"({"chatId":"chat-fixture","content":5})", 500,
       error_json("validation error: content required"),
       row("SELECT COUNT(*) FROM chat_messages WHERE chat_id = 'chat-fixture'", "1")},
      {"POST", api("/chats/messages/msg-fixture/edit"), "{}", 422, typed("missing field `content` at line 1 column 2")},
      {"POST", api("/chats/messages/msg-fixture/edit"), "[]", 422,
       typed("invalid length 0, expected struct EditMessageBody with 1 elements at line 1 column 2")},
      {"POST", api("/chats/messages/msg-fixture/edit"), R"({"content":5})", 422,
       typed("invalid type: integer `5`, expected a string at line 1 column 12"),
       row("SELECT content FROM chat_messages WHERE id = 'msg-fixture'", "original")},
      // Agent settings, profile, heartbeat, advisors, channels.
      has({"PUT", api("/agent/settings"), "{}", 200, R"("settings":{)",
           row("SELECT autonomous_mode || ',' || developer_mode FROM settings WHERE id = 1", "0,0")}),
      has({"PUT", api("/agent/settings"), "[]", 200, R"("settings":{)"}),
      has({"PUT", api("/agent/settings"), R"({"autonomousMode":1,"developerMode":true})", 200,
           R"("developerMode":true)",
           row("SELECT autonomous_mode || ',' || developer_mode FROM settings WHERE id = 1", "0,1")}),
      has({"PUT", api("/agent/profile"), "{}", 200, R"("name":"Vexo")"}),
      has({"PUT", api("/agent/profile"), "[]", 200, R"("name":"Vexo")"}),
      has({"PUT", api("/agent/profile"), R"({"name":7,"creature":"owl"})", 200, R"("creature":"owl")",
           row("SELECT name || '|' || creature FROM agent_profile WHERE id = 1", "Vexo|owl")}),
      {"PUT", api("/agent/heartbeat"), "{}", 200, R"({"success":true})", file_is("HEARTBEAT.md", "")},
      {"PUT", api("/agent/heartbeat"), "[]", 200, R"({"success":true})", file_is("HEARTBEAT.md", "")},
      {"PUT", api("/agent/heartbeat"), R"({"content":42})", 200, R"({"success":true})", file_is("HEARTBEAT.md", "")},
      {"POST", api("/agent/advisors"), "{}", 500, error_json("validation error: name required")},
      {"POST", api("/agent/advisors"), "[]", 500, error_json("validation error: name required")},
      {"POST", api("/agent/advisors"), R"({"name":5})", 500, error_json("validation error: name required")},
      has({"PUT", api("/agent/advisors/Fixture"), "{}", 200, R"("priority":70)"}),
      has({"PUT", api("/agent/advisors/Fixture"), "[]", 200, R"("priority":70)"}),
      has({"PUT", api("/agent/advisors/Fixture"), R"({"priority":7.5,"persona":"Careful."})", 200, R"("priority":70)",
           row("SELECT priority || '|' || persona FROM advisors WHERE name = 'Fixture'", "70|Careful.")}),
      {"POST", api("/agent/channels/chat-fixture/send"), "{}", 500, error_json("validation error: content required")},
      {"POST", api("/agent/channels/chat-fixture/send"), "[]", 500, error_json("validation error: content required")},
      {"POST", api("/agent/channels/chat-fixture/send"), R"({"content":5})", 500,
       error_json("validation error: content required"),
       row("SELECT COUNT(*) FROM chat_messages WHERE chat_id = 'chat-fixture'", "1")},
      // Memories and local files.
      has({"PUT", api("/memories/{memory}"), "{}", 200, R"("value":"remembered")"}),
      has({"PUT", api("/memories/{memory}"), "[]", 200, R"("value":"remembered")"}),
      has({"PUT", api("/memories/{memory}"), R"({"value":5,"metadata":"note"})", 200, R"("metadata":"note")",
           row("SELECT value || '|' || metadata FROM memories WHERE id = {memory}", "remembered|note")}),
      has({"POST", api("/files/browse"), "{}", 200, R"("path":"{home}")"}),
      has({"POST", api("/files/browse"), "[]", 200, "home-marker.txt"}),
      has({"POST", api("/files/browse"), R"({"path":5})", 200, "home-marker.txt"}),
      // Provider profiles and the model catalogue.
      {"POST", api("/providers"), "{}", 500, error_json("validation error: name required")},
      {"POST", api("/providers"), "[]", 500, error_json("validation error: name required")},
      has({"POST", api("/providers"), R"({"name":"Fractional","provider":"openai","priority":7.5})", 200,
           R"("priority":50)", row("SELECT priority FROM auth_profiles WHERE name = 'Fractional'", "50")}),
      has({"PUT", api("/providers/{provider}"), "{}", 200, R"("priority":7)",
           row("SELECT priority FROM auth_profiles WHERE id = '{provider}'", "7")}),
      has({"PUT", api("/providers/{provider}"), "[]", 200, R"("priority":7)"}),
      has({"PUT", api("/providers/{provider}"), R"({"priority":7.5,"model":"gpt-x"})", 200, R"("priority":7)",
           row("SELECT priority || '|' || model FROM auth_profiles WHERE id = '{provider}'", "7|gpt-x")}),
      has({"PUT", api("/models/config"), "{}", 200, R"("success":true)"}),
      has({"PUT", api("/models/config"), "[]", 200, R"("success":true)"}),
      has({"PUT", api("/models/config"), R"({"primary":5,"fallbacks":["openai/fallback-x",3]})", 200,
           R"("success":true)", file_has("models.yaml", "openai/fallback-x")}),
      {"PUT", api("/models/task-routing"), "{}", 200, R"({"message":"Task routing updated successfully"})"},
      {"PUT", api("/models/task-routing"), "[]", 200, R"({"message":"Task routing updated successfully"})"},
      {"PUT", api("/models/task-routing"), R"({"vision":5,"code":"openai/code-x"})", 200,
       R"({"message":"Task routing updated successfully"})", file_has("models.yaml", "openai/code-x")},
      {"PUT", api("/models/cli/codex-cli"), "{}", 500, error_json("validation error: active field is required")},
      {"PUT", api("/models/cli/codex-cli"), "[]", 500, error_json("validation error: active field is required")},
      {"PUT", api("/models/cli/codex-cli"), R"({"active":"true"})", 500,
       error_json("validation error: active field is required")},
      {"PUT", api("/models/{model_provider}/{model_id}"), "{}", 200, R"({"message":"Model {model_id} updated"})"},
      {"PUT", api("/models/{model_provider}/{model_id}"), "[]", 200, R"({"message":"Model {model_id} updated"})"},
      {"PUT", api("/models/{model_provider}/{model_id}"), R"({"active":"true","preferred":true})", 200,
       R"({"message":"Model {model_id} updated"})",
       row("SELECT is_active || '|' || preferred FROM provider_models WHERE model_id = '{model_id}'",
           "{model_active}|1")},
      // Skills and scheduled tasks.
      {"POST", api("/skills"), "{}", 500, error_json("validation error: name required")},
      {"POST", api("/skills"), "[]", 500, error_json("validation error: name required")},
      {"POST", api("/skills"), R"({"name":5,"content":"x"})", 500, error_json("validation error: name required")},
      {"PUT", api("/skills/fixture-skill"), "{}", 200, R"({"name":"fixture-skill","success":true})",
       file_is("{skill_file}", "name: fixture-skill\n")},
      {"PUT", api("/skills/fixture-skill"), "[]", 200, R"({"name":"fixture-skill","success":true})"},
      {"PUT", api("/skills/fixture-skill"), R"({"content":5})", 200, R"({"name":"fixture-skill","success":true})",
       file_is("{skill_file}", "name: fixture-skill\n")},
      {"POST", api("/tasks"), "{}", 500, error_json("validation error: name required")},
      {"POST", api("/tasks"), "[]", 500, error_json("validation error: name required")},
      {"POST", api("/tasks"), R"({"name":"wrong","schedule":5})", 500,
       error_json("validation error: schedule required"),
       row("SELECT COUNT(*) FROM cron_jobs WHERE name = 'wrong'", "0")},
      has({"PUT", api("/tasks/fixture-task"), "{}", 200, R"("message":"old")",
           row("SELECT schedule || '|' || message || '|' || enabled FROM cron_jobs WHERE name = 'fixture-task'",
               "0 0 9 * * *|old|0")}),
      has({"PUT", api("/tasks/fixture-task"), "[]", 200, R"("message":"old")"}),
      has({"PUT", api("/tasks/fixture-task"), R"({"schedule":5,"message":"new"})", 200, R"("message":"new")",

           row("SELECT schedule || '|' || message || '|' || enabled FROM cron_jobs WHERE name = 'fixture-task'",
               "0 0 9 * * *|new|0")}),
      // MCP integrations.
      {"POST", api("/integrations"), "{}", 500, error_json("validation error: name required")},
      {"POST", api("/integrations"), "[]", 500, error_json("validation error: name required")},
      {"POST", api("/integrations"), R"({"name":5})", 500, error_json("validation error: name required")},
      has({"PUT", api("/integrations/{integration}"), "{}", 200, R"("serverUrl":"http://127.0.0.1:1/mcp")"}),
      has({"PUT", api("/integrations/{integration}"), "[]", 200, R"("serverUrl":"http://127.0.0.1:1/mcp")"}),
      has({"PUT", api("/integrations/{integration}"), R"({"serverUrl":null,"name":"Renamed"})", 200,
           R"("serverUrl":"http://127.0.0.1:1/mcp")",
           row("SELECT name || '|' || server_url FROM mcp_integrations WHERE id = '{integration}'",
               "Renamed|http://127.0.0.1:1/mcp")}),
      // The cloud account and billing: typed records, refused before the cloud is asked.
      {"POST", api("/corvanet/connect"), "{}", 422, typed("missing field `code` at line 1 column 2")},
      {"POST", api("/corvanet/connect"), "[]", 422,
       typed("invalid length 0, expected struct ConnectRequest with 1 elements at line 1 column 2")},
      {"POST", api("/corvanet/connect"), R"({"code":5})", 422,
       typed("invalid type: integer `5`, expected a string at line 1 column 9")},
      {"POST", api("/corvanet/billing/checkout"), "{}", 422, typed("missing field `priceId` at line 1 column 2")},
      {"POST", api("/corvanet/billing/checkout"), "[]", 422,
       typed("invalid length 0, expected struct CheckoutRequest with 1 elements at line 1 column 2")},
      {"POST", api("/corvanet/billing/checkout"), R"({"priceId":42})", 422,
       typed("invalid type: integer `42`, expected a string at line 1 column 13")},
      {"POST", api("/corvanet/billing/cancel"), "{}", 422, typed("missing field `subscriptionId` at line 1 column 2")},
      {"POST", api("/corvanet/billing/cancel"), "[]", 422,
       typed("invalid length 0, expected struct CancelRequest with 1 elements at line 1 column 2")},
      {"POST", api("/corvanet/billing/cancel"), R"({"subscriptionId":false})", 422,
       typed("invalid type: boolean `false`, expected a string at line 1 column 23")},
      // Workflows, their tool bindings and runs.
      {"POST", api("/workflows"), "{}", 500, error_json("validation error: name required")},
      {"POST", api("/workflows"), "[]", 500, error_json("validation error: name required")},
      {"POST", api("/workflows"), R"({"name":"W","definition":{"id":"w"}})", 500,
       error_json("validation error: definition required")},
      has({"PUT", api("/workflows/{workflow}"), "{}", 200, R"("name":"Fixture")"}),
      has({"PUT", api("/workflows/{workflow}"), "[]", 200, R"("name":"Fixture")"}),
      has({"PUT", api("/workflows/{workflow}"), R"({"version":5,"name":"Renamed"})", 200, R"("name":"Renamed")",
           row("SELECT name || '|' || version FROM workflows WHERE id = '{workflow}'", "Renamed|1.0")}),
      {"PUT", api("/workflows/{workflow}/bindings"), "{}", 500, error_json("validation error: bindings array required"),
       row("SELECT COUNT(*) FROM workflow_tool_bindings WHERE workflow_id = '{workflow}'", "1")},
      {"PUT", api("/workflows/{workflow}/bindings"), "[]", 500,
       error_json("validation error: bindings array required")},
      {"PUT", api("/workflows/{workflow}/bindings"), R"({"bindings":{"notes":"t"}})", 500,
       error_json("validation error: bindings array required"),
       row("SELECT COUNT(*) FROM workflow_tool_bindings WHERE workflow_id = '{workflow}'", "1")},
      // The run reads the raw bytes: no content type is needed, nothing at all means no inputs.
      has({"POST", api("/workflows/{workflow}/run"), "{}", 200, R"("inputs":"{}")",
           row("SELECT inputs FROM workflow_runs WHERE workflow_id = '{workflow}' ORDER BY rowid DESC", "{}")}),
      has({"POST", api("/workflows/{workflow}/run"), "[]", 200, R"("inputs":"{}")"}),
      has({"POST", api("/workflows/{workflow}/run"), R"({"inputs":5})", 200, R"("inputs":"5")",
           row("SELECT inputs FROM workflow_runs WHERE workflow_id = '{workflow}' ORDER BY rowid DESC", "5")}),
      has({"POST", api("/workflows/{workflow}/run"), "", 200, R"("inputs":"{}")", none, ""}),
      has({"POST", api("/workflows/{workflow}/run"), R"({"inputs":{"topic":"x"}})", 200, R"("triggerType":"manual")",
           row("SELECT inputs FROM workflow_runs WHERE workflow_id = '{workflow}' ORDER BY rowid DESC",
               R"({"topic":"x"})"),
           "text/plain"}),
      has({"POST", api("/workflows/{workflow}/run"), "{", 500, R"({"error":"validation error: invalid JSON: )"}),
      // Roles, role chat and role workflow bindings.
      {"POST", api("/roles"), "{}", 500, error_json("validation error: roleMd required")},
      {"POST", api("/roles"), "[]", 500, error_json("validation error: roleMd required")},
      {"POST", api("/roles"), R"({"roleMd":5,"blank":"true"})", 500, error_json("validation error: roleMd required")},
      has({"PUT", api("/roles/{role}"), "{}", 200, R"("name":"New Agent")"}),
      has({"PUT", api("/roles/{role}"), "[]", 200, R"("name":"New Agent")"}),
      has({"PUT", api("/roles/{role}"), R"({"name":5,"description":"Reads mail"})", 200,
           R"("description":"Reads mail")",
           row("SELECT name || '|' || description FROM roles WHERE id = '{role}'", "New Agent|Reads mail")}),
      {"POST", api("/roles/{role}/chat"), "{}", 500, error_json("validation error: prompt is required")},
      {"POST", api("/roles/{role}/chat"), "[]", 500, error_json("validation error: prompt is required")},
      {"POST", api("/roles/{role}/chat"), R"({"prompt":5})", 500, error_json("validation error: prompt is required")},
      {"POST", api("/roles/{role}/workflows"), "{}", 500, error_json("validation error: bindingName required")},
      {"POST", api("/roles/{role}/workflows"), "[]", 500, error_json("validation error: bindingName required")},
      {"POST", api("/roles/{role}/workflows"), R"({"bindingName":"later","triggerType":5})", 500,
       error_json("validation error: triggerType required"),
       row("SELECT COUNT(*) FROM role_workflows WHERE role_id = '{role}'", "1")},
      has({"PUT", api("/roles/{role}/workflows/daily"), "{}", 200, R"("bindingName":"daily")",
           row("SELECT trigger_type || '|' || description FROM role_workflows WHERE binding_name = 'daily'",
               "manual|first")}),
      has({"PUT", api("/roles/{role}/workflows/daily"), "[]", 200, R"("bindingName":"daily")"}),
      has({"PUT", api("/roles/{role}/workflows/daily"), R"({"triggerType":5,"description":"second"})", 200,
           R"("bindingName":"daily")",
           row("SELECT trigger_type || '|' || description FROM role_workflows WHERE binding_name = 'daily'",
               "manual|second")}),
      // Store reviews and feedback pass any JSON value on to the cloud, which this installation has no link to.
      {"POST", api("/store/products/p1/reviews"), "{}", 500, not_connected},
      {"POST", api("/store/products/p1/reviews"), "[]", 500, not_connected},
      {"POST", api("/store/products/p1/reviews"), R"({"rating":"five"})", 500, not_connected},
      {"POST", api("/store/products/p1/feedback"), "{}", 500, not_connected},
      {"POST", api("/store/products/p1/feedback"), "[]", 500, not_connected},
      {"POST", api("/store/products/p1/feedback"), R"({"text":5})", 500, not_connected},
      {"POST", api("/codes"), "{}", 400, error_json("code is required")},
      {"POST", api("/codes"), "[]", 400, error_json("code is required")},
      {"POST", api("/codes"), R"({"code":5})", 400, error_json("code is required")},
      // Entity configuration: the row is made whatever the body; a number with a fraction is skipped.
      has({"PUT", api("/entity-config/role/r-empty"), "{}", 200, R"("config":{)",
           row("SELECT COUNT(*) FROM entity_config WHERE entity_id = 'r-empty'", "1")}),
      has({"PUT", api("/entity-config/role/r-array"), "[]", 200, R"("config":{)",
           row("SELECT COUNT(*) FROM entity_config WHERE entity_id = 'r-array'", "1")}),
      has({"PUT", api("/entity-config/role/r-typed"), R"({"heartbeatIntervalMinutes":15.5,"heartbeatEnabled":true})",
           200, R"("heartbeatEnabled":true)",
           row("SELECT COALESCE(heartbeat_interval_minutes, 'NULL') || '|' || heartbeat_enabled FROM entity_config "
               "WHERE entity_id = 'r-typed'",
               "NULL|1")}),
      // Dependency approval: a typed record.
      {"POST", api("/deps/approve"), "{}", 422, typed("missing field `deps` at line 1 column 2")},
      {"POST", api("/deps/approve"), "[]", 422,
       typed("invalid length 0, expected struct ApproveRequest with 1 elements at line 1 column 2")},
      {"POST", api("/deps/approve"), R"({"deps":5})", 422,
       typed("invalid type: integer `5`, expected a sequence at line 1 column 9")},
      // The current user.
      has({"PUT", api("/user/me/profile"), "{}", 200, R"("profile":{)",
           row("SELECT COUNT(*) FROM user_profiles", "1")}),
      has({"PUT", api("/user/me/profile"), "[]", 200, R"("profile":{)"}),
      has({"PUT", api("/user/me/profile"), R"({"interests":["a"],"bio":"Hello"})", 200, R"("bio":"Hello")",
           row("SELECT COALESCE(interests, 'NULL') || '|' || bio FROM user_profiles", "NULL|Hello")}),
      has({"PUT", api("/user/me/preferences"), "{}", 200, R"("theme":"system")"}),
      has({"PUT", api("/user/me/preferences"), "[]", 200, R"("theme":"system")"}),
      has({"PUT", api("/user/me/preferences"), R"({"emailNotifications":false,"theme":"dark"})", 200,
           R"("theme":"dark")", row("SELECT theme || '|' || email_notifications FROM user_preferences", "dark|1")}),
      {"PUT", api("/user/me/permissions"), "{}", 200, R"({"success":true})",
       row("SELECT tool_permissions FROM user_profiles", "{}")},
      {"PUT", api("/user/me/permissions"), "[]", 500,
       error_json("validation error: permissions must be an object of booleans")},
      {"PUT", api("/user/me/permissions"), R"({"web":"yes"})", 500,
       error_json("validation error: permissions must be an object of booleans"),
       row("SELECT tool_permissions FROM user_profiles", "{}")},
      has({"PUT", api("/user/me"), "{}", 200, R"("name":"Owner")"}),
      has({"PUT", api("/user/me"), "[]", 200, R"("name":"Owner")"}),
      has({"PUT", api("/user/me"), R"({"name":5,"avatarUrl":"https://example.com/a.png"})", 200, R"("name":"Owner")",
           row(std::string("SELECT name || '|' || avatar_url FROM users WHERE id = '") + kUserId + "'",
               "Owner|https://example.com/a.png")}),
      {"POST", api("/user/me/change-password"), "{}", 422, typed("missing field `currentPassword` at line 1 column 2")},
      {"POST", api("/user/me/change-password"), "[]", 422,
       typed("invalid length 0, expected struct ChangePasswordRequest with 2 elements at line 1 column 2")},
      {"POST", api("/user/me/change-password"), R"({"currentPassword":5,"newPassword":"x"})", 422,
       typed("invalid type: integer `5`, expected a string at line 1 column 20")},
      // The MCP endpoint reads the raw bytes and answers every fault as JSON-RPC with status 200, whatever the
      // content type.
      has({"POST", mcp, "{}", 200, rpc_parse + "missing field `jsonrpc` at line 1 column 2\"", none, "text/plain"}),
      has({"POST", mcp, "[]", 200,
           rpc_parse + "invalid type: sequence, expected struct JsonRpcRequest at line 1 column 1\"", none, ""}),
      has({"POST", mcp, R"({"jsonrpc":"2.0","id":1,"method":5})", 200,
           rpc_parse + "invalid type: integer `5`, expected a string at line 1 column 34\""}),
  };
}

// Walks the table and checks status, answer and effect of each case. One failed check does not
// stop the walk, so a single run shows each route that differs.
TEST(JsonBodiesE2e, EachRouteAnswersAnEmptyObjectAnArrayAndAWronglyTypedMemberAsItsBodyReaderSays) {
  BodiesApp t;
  ASSERT_TRUE(t.start());
  make_fixtures(t);
  // The cases rely on the ids and rows from make_fixtures. If one of those steps failed, they
  // would bring a flood of errors that follow from it, so the test ends here with the program's
  // output.
  ASSERT_FALSE(::testing::Test::HasFailure()) << t.output_tail();

  for (const auto& c : body_cases()) {
    // Names the case in each message. The path is shown filled in, as sent, and the body as it is
    // written in the table.
    const std::string what = c.method + " " + t.fill(c.path) + " with " + (c.body.empty() ? "no body" : c.body);
    const auto answer = t.send(c.method, c.path, c.content_type, c.body);
    // Ends the test when no HTTP answer came at all, since the lines below read it.
    ASSERT_TRUE(answer.has_value()) << what << ": " << answer.error().message;
    EXPECT_EQ(answer->head.status, c.status) << what << ": " << answer->body;
    // Filled only now, because the table is built without knowledge of the fixtures; {home} or
    // {model_id} in an expected answer gets its real value here.
    const std::string expected = t.fill(c.answer);
    if (c.match == Match::Exact) {
      EXPECT_EQ(answer->body, expected) << what;
    } else {
      EXPECT_NE(answer->body.find(expected), std::string::npos) << what << ": " << answer->body;
    }
    // Most refusals and many plain answers name no effect and are done at this point.
    if (c.effect.sql.empty() && c.effect.file.empty()) continue;
    // Read right after the answer and before the next case can change the same row or file. A
    // query has precedence over a file.
    const std::string left = c.effect.sql.empty() ? t.file(c.effect.file) : t.sql(c.effect.sql);
    const std::string wanted = t.fill(c.effect.value);
    // The way the effect is compared is independent of the answer's: a case can check a whole
    // answer and still look for just a part of a file, as the task routing case does with
    // models.yaml.
    if (c.effect.match == Match::Exact) {
      EXPECT_EQ(left, wanted) << what << " left behind";
    } else {
      EXPECT_NE(left.find(wanted), std::string::npos) << what << " left behind: " << left;
    }
  }
}

// Goes through the route table and not a list of its own, so a new route with a JSON body is
// tested as soon as it is registered.
TEST(JsonBodiesE2e, EveryJsonBodyRouteRefusesAnotherContentTypeAndMalformedJsonBeforeItsHandler) {
  // No fixtures are made: the requests must be refused before a handler looks up a row, so the ids
  // in the paths need not exist.
  BodiesApp t;
  ASSERT_TRUE(t.start());
  for (const auto& route : server::api_routes()) {
    // Routes without a JSON reader are left out. The workflow run has to be among them, as the
    // other test sends it text/plain and expects 200.
    if (route.body == nullptr) continue;
    const std::string method(server::method_name(route.method));
    std::string path = api(route.path);
    // Puts "probe" in place of each path parameter, from the opening to the closing brace. A
    // pattern like /roles/{x}/workflows/{y} becomes /roles/probe/workflows/probe. The inserted
    // word has no brace, so each round removes one and the loop ends.
    for (auto at = path.find('{'); at != std::string::npos; at = path.find('{')) {
      path.replace(at, path.find('}', at) - at + 1, "probe");
    }
    // The body is valid JSON on purpose, so that the content type is the only thing to refuse.
    // Both requests of a route go through send() and count towards its restart rule if the route
    // is limited.
    const auto other_type = t.send(method, path, "text/plain", "{}");
    ASSERT_TRUE(other_type.has_value()) << method << " " << path;
    EXPECT_EQ(other_type->head.status, 415) << method << " " << path;
    // This answer is plain text and not the {"error": ...} object that handlers give, which shows
    // that the refusal came before the handler.
    EXPECT_EQ(other_type->body, "Expected request with `Content-Type: application/json`") << method << " " << path;
    // The type is right this time and the text breaks off where a value should follow, so the
    // parser has to refuse it. The result is 400, in contrast to the 422 for well-formed JSON of
    // the wrong shape.
    const auto malformed = t.send(method, path, "application/json", R"({"a":)");
    ASSERT_TRUE(malformed.has_value()) << method << " " << path;
    EXPECT_EQ(malformed->head.status, 400) << method << " " << path;
    const std::string_view prefix = "Failed to parse the request body as JSON: ";
    // Only the fixed opening is compared, but something must follow it: an answer that gives no
    // parse error would fail the length check.
    EXPECT_TRUE(malformed->body.starts_with(prefix) && malformed->body.size() > prefix.size())
        << method << " " << path << ": " << malformed->body;
  }
}

}  // namespace
}  // namespace vexo::test::e2e
