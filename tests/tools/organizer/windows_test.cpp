/*
 * Covers the organizer's Windows side from dispatch down to the text of its PowerShell scripts. An
 * input is parsed, its resource is inferred when absent, a probe decides whether Outlook can be
 * used, and a builder turns the input into a script for the runner. Dispatch and probe tests use
 * fake or hanging runners and count requests; script tests call the builders directly with a fixed
 * time and compare golden files or read literals back. Where the probe runs, its answer has to be
 * queued before those of the scripts.
 */
#include "tools/organizer/windows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/fake_script_runner.hpp"
#include "support/powershell_literal.hpp"

namespace vexo::tools::organizer::windows {
namespace {

using Json = nlohmann::json;
using shared::LocalTime;

// A fixed moment keeps the dates written into the scripts stable; with the real clock the golden
// files would differ on each run.
const LocalTime kNow = LocalTime(date::local_days(date::year(2025) / date::March / date::day(10))) +
                       std::chrono::hours(14) + std::chrono::minutes(30);

platform::Facilities all_facilities() { return platform::Facilities{true, true, true, true}; }

// An organizer over the fake runner whose probe answers `outlook` (no probe when the facilities lack COM).
Organizer organizer_over(std::shared_ptr<test::FakeScriptRunner> runner, platform::Facilities facilities) {
  Organizer organizer;
  organizer.runner = runner;
  organizer.facilities = facilities;
  // Probe and organizer share one runner, so the probe takes the first queued answer and its
  // request stands first in the recorded list.
  organizer.outlook = std::make_shared<OutlookProbe>(runner, facilities);
  organizer.now = [] { return kNow; };
  return organizer;
}

OrganizerInput input_of(const Json& json) {
  auto read = OrganizerInput::deserialize(json);
  // EXPECT is used because ASSERT returns without a value and would not compile here. After a
  // failed read the test is marked as failed and goes on with a default input.
  EXPECT_TRUE(read) << read.error();
  return read.value_or(OrganizerInput{});
}

TEST(OrganizerDispatchTest, WithoutTheFacilitiesTheLinuxAnswersStartNoChild) {
  auto runner = std::make_shared<test::FakeScriptRunner>();
  const Organizer organizer = organizer_over(runner, platform::Facilities{});
  // Parse errors come first, then the resource, then the facility check, and the action last:
  // "frobnicate" gets the Outlook message, not one about an unknown action. groups, today and
  // lists are enough to infer a resource, but "read" is not. Resource names are case-sensitive.
  const std::vector<std::pair<Json, ToolResult>> cases = {
      {{{"resource", "mail"}, {"action", "frobnicate"}},
       ToolResult::error("Mail requires Microsoft Outlook on Windows")},
      {{{"action", "groups"}}, ToolResult::error("Contacts requires Microsoft Outlook on Windows")},
      {{{"action", "today"}}, ToolResult::error("Calendar requires Microsoft Outlook on Windows")},
      {{{"action", "lists"}}, ToolResult::error("Reminders are not available on this system")},
      {{{"action", "read"}}, ToolResult::error("Unknown resource ''. Use: mail, contacts, calendar, reminders")},
      {{{"resource", "Mail"}, {"action", "send"}},
       ToolResult::error("Unknown resource 'Mail'. Use: mail, contacts, calendar, reminders")},
      {{{"resource", "mail"}, {"cc", "x"}},
       ToolResult::error("Failed to parse input: invalid type: string \"x\", expected a sequence at line 1 column 9")},
  };
  for (const auto& [input, expected] : cases) {
    const auto result = handle(organizer, input, {});
    EXPECT_EQ(result, expected) << input << ": " << result.content;
  }
  EXPECT_TRUE(runner->requests().empty());
}

TEST(OrganizerDispatchTest, WithOutlookTheActionIsInferredAndItsScriptRuns) {
  auto runner = std::make_shared<test::FakeScriptRunner>();
  // Answers are used in the order they are pushed, so this one must come before the script's own
  // output.
  runner->push_outcome(0, "true\r\n");  // the probe
  runner->push_outcome(0, "No events today\n");
  const Organizer organizer = organizer_over(runner, all_facilities());
  EXPECT_EQ(handle(organizer, {{"action", "today"}}, {}), ToolResult::ok("No events today"));
  // The probe ran once; the second call only runs its own script.
  runner->push_outcome(0, "3");
  EXPECT_EQ(handle(organizer, {{"action", "unread"}}, {}), ToolResult::ok("3"));
  const auto requests = runner->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].command,
            (platform::ScriptCommand{"powershell", {"-NoProfile", "-Command", kOutlookProbeScript}}));
  // The probe leaves the console flag off, in contrast to scripts sent through run_powershell.
  EXPECT_FALSE(requests[0].hide_console);
  // These fragments tell the two scripts apart and show that each action reached its own builder.
  EXPECT_NE(requests[1].command.args[2].find("GetDefaultFolder(9)"), std::string::npos);
  EXPECT_NE(requests[2].command.args[2].find("UnReadItemCount"), std::string::npos);
}

TEST(OrganizerDispatchTest, RemindersFallBackOnTheTaskSchedulerWhenOutlookIsMissing) {
  auto runner = std::make_shared<test::FakeScriptRunner>();
  // The probe itself succeeds here; its answer is what rules Outlook out.
  runner->push_outcome(0, "false");  // the probe
  runner->push_outcome(0, "");
  const Organizer organizer = organizer_over(runner, all_facilities());
  // Reminders can do without Outlook: the scheduler script runs, and its empty output becomes
  // "OK".
  EXPECT_EQ(handle(organizer, {{"resource", "reminders"}, {"action", "list"}}, {}), ToolResult::ok("OK"));
  // Mail has no such substitute and is refused. The request count of two below also shows that the
  // probe was not repeated for this call.
  EXPECT_EQ(handle(organizer, {{"action", "send"}, {"to", "a@x.org"}}, {}),
            ToolResult::error("Mail requires Microsoft Outlook on Windows"));
  const auto requests = runner->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].command.args[2].find("Get-ScheduledTask"), std::string::npos);
}

// A runner whose child never ends on its own: it waits for the stop, then reports it was stopped.
class HangingRunner final : public platform::ScriptRunner {
 public:
  std::expected<platform::ScriptOutcome, platform::ScriptError> run(const platform::ScriptRequest&,
                                                                    std::stop_token stop) const override {
    runs_.fetch_add(1);
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate stays false, so the wait ends when a stop is requested and not on a stray
    // wake-up. Mutex and condition can be local because nobody notifies them.
    woken.wait(lock, stop, [] { return false; });
    // Counted after the wait, so a value of 1 proves that the stop really arrived.
    stopped_.fetch_add(1);
    return std::unexpected(platform::ScriptError{platform::ScriptError::Kind::StartFailed, "killed"});
  }
  // run is const, so the counters must be mutable. They are atomic because run can be entered from
  // other threads while the test reads them.
  mutable std::atomic<int> runs_{0};
  mutable std::atomic<int> stopped_{0};
};

TEST(OutlookProbeTest, ConcurrentFirstCallsShareOneBoundedProbeWhoseChildIsKilled) {
  auto runner = std::make_shared<HangingRunner>();
  // The 200 milliseconds bound the probe. Since the runner does not return without a stop, callers
  // get an answer only if that limit works.
  OutlookProbe probe(runner, all_facilities(), std::chrono::milliseconds(200));
  std::vector<std::thread> callers;
  std::atomic<int> available{0};
  // Eight threads ask at once before an answer exists. They have to wait for the same probe, so
  // the run counter must end at 1 and not at 8.
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      if (probe.available()) available.fetch_add(1);
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(available.load(), 0);
  EXPECT_EQ(runner->runs_.load(), 1);
  // A caller may get its answer before the runner has noticed the stop, so the counter is polled,
  // with a generous limit to keep a broken stop from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (runner->stopped_.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(runner->stopped_.load(), 1);
  // The result of the timed-out probe is remembered: a later call answers false without a second
  // run.
  EXPECT_FALSE(probe.available());
  EXPECT_EQ(runner->runs_.load(), 1);
}

TEST(OutlookProbeTest, OnlyTheExactAnswerTrueMakesOutlookAvailable) {
  // The output is trimmed and then compared exactly, so " true\n" counts and "True" does not. A
  // runner error means unavailable and is not passed on.
  const std::vector<std::pair<test::FakeScriptRunner::Answer, bool>> cases = {
      {platform::ScriptOutcome{0, " true\n", ""}, true},
      {platform::ScriptOutcome{0, "True", ""}, false},
      {platform::ScriptOutcome{0, "false", ""}, false},
      {std::unexpected(platform::ScriptError{platform::ScriptError::Kind::NotAvailable, "no"}), false},
  };
  // The answer is cached inside the probe, so a case needs a new probe and a new runner.
  for (const auto& [answer, expected] : cases) {
    auto runner = std::make_shared<test::FakeScriptRunner>();
    runner->push(answer);
    OutlookProbe probe(runner, all_facilities());
    EXPECT_EQ(probe.available(), expected);
  }
  auto runner = std::make_shared<test::FakeScriptRunner>();
  // The first flag stands for COM. Without it the answer is false and no request is made, although
  // the other three flags are set.
  OutlookProbe without_com(runner, platform::Facilities{false, true, true, true});
  EXPECT_FALSE(without_com.available());
  EXPECT_TRUE(runner->requests().empty());
}

// Returns the stored script to compare with. With VEXO_WRITE_GOLDEN set, the current text is
// written first and then read back, so the comparison holds and the golden files take on the new
// wording; look through their changes before keeping them. A missing file reads as empty and makes
// the comparison fail.
std::string golden(const std::string& name, const std::string& actual) {
  const auto path = std::filesystem::path(VEXO_ORGANIZER_GOLDEN_DIR) / (name + ".ps1");
  // The temporary stream is closed at the end of this statement, so the text is on disk before it
  // is read below. Binary mode keeps line endings byte for byte.
  if (std::getenv("VEXO_WRITE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << actual;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OrganizerScriptsTest, EachActionBuildsItsGoldenScript) {
  struct Case {
    std::string golden;
    Json input;
    Script (*build)(const OrganizerInput&, LocalTime);
  };
  // The mail and contacts builders take no time. These wrappers drop it, and having no captures
  // they convert to the plain function pointer the table stores.
  const auto mail = [](const OrganizerInput& in, LocalTime) { return mail_script(in); };
  const auto contacts = [](const OrganizerInput& in, LocalTime) { return contacts_script(in); };
  // A name here is also the file name without its extension, so a new case needs a golden file of
  // the same name. Limits of 500 and 0 and a span of 1000 days are there to pin how unusual
  // numbers end up in a script. calendar_create gives both title and name, to pin which of them is
  // used.
  const std::vector<Case> cases = {
      {"mail_accounts", {{"action", "accounts"}}, mail},
      {"mail_unread", {{"action", "unread"}}, mail},
      {"mail_read_sent", {{"action", "read"}, {"mailbox", "Sent Items"}, {"limit", 500}}, mail},
      {"mail_read_folder", {{"action", "read"}, {"mailbox", "Archive"}}, mail},
      {"mail_send",
       {{"action", "send"},
        {"to", Json::array({"a@x.org", "b@x.org"})},
        {"cc", Json::array({"c@x.org"})},
        {"subject", "Plan"},
        {"body", "See you\nat 5"}},
       mail},
      {"mail_search", {{"action", "search"}, {"query", "O'Brien"}, {"limit", 0}}, mail},
      {"calendar_calendars", {{"action", "calendars"}}, calendar_script},
      {"calendar_today", {{"action", "today"}}, calendar_script},
      {"calendar_upcoming", {{"action", "upcoming"}, {"days", 1000}}, calendar_script},
      {"calendar_list", {{"action", "list"}}, calendar_script},
      {"calendar_create",
       {{"action", "create"},
        {"title", "Review"},
        {"name", "ignored"},
        {"date", "tomorrow"},
        {"location", "Room 1"},
        {"notes", "Bring slides"}},
       calendar_script},
      {"contacts_search", {{"action", "search"}, {"query", "ann"}}, contacts},
      {"contacts_get", {{"action", "get"}, {"name", "Ann"}}, contacts},
      {"contacts_create",
       {{"action", "create"}, {"name", "Ann van Dyke"}, {"email", "ann@x.org"}, {"company", "Acme"}},
       contacts},
      {"contacts_groups", {{"action", "groups"}}, contacts},
      {"reminders_outlook_list", {{"action", "list"}, {"list", "Work"}}, reminders_outlook_script},
      {"reminders_outlook_lists", {{"action", "lists"}}, reminders_outlook_script},
      {"reminders_outlook_create",
       {{"action", "create"}, {"name", "Pay rent"}, {"due_date", "in 3 days"}, {"priority", 5}, {"list", "Home"}},
       reminders_outlook_script},
      {"reminders_outlook_complete", {{"action", "complete"}, {"name", "rent"}}, reminders_outlook_script},
      {"reminders_outlook_delete", {{"action", "delete"}, {"title", "rent"}}, reminders_outlook_script},
      {"reminders_scheduled_list", {{"action", "list"}}, reminders_scheduled_script},
      {"reminders_scheduled_lists", {{"action", "lists"}}, reminders_scheduled_script},
      {"reminders_scheduled_create", {{"action", "create"}, {"name", "Stand up"}}, reminders_scheduled_script},
      {"reminders_scheduled_delete", {{"action", "delete"}, {"name", "Stand up"}}, reminders_scheduled_script},
  };
  for (const auto& c : cases) {
    const auto script = c.build(input_of(c.input), kNow);
    // Stops the test before the script is dereferenced, since a refused input carries an error and
    // no text.
    ASSERT_TRUE(script) << c.golden << ": " << script.error();
    // With this preference the first failing cmdlet ends the script; otherwise later lines would
    // go on working with objects that were not created.
    EXPECT_TRUE(script->starts_with("$ErrorActionPreference = 'Stop'\n")) << c.golden;
    EXPECT_EQ(*script, golden(c.golden, *script)) << c.golden;
  }
}

TEST(OrganizerScriptsTest, ValidationAnswersBeforeAnyScript) {
  struct Case {
    Json input;
    Script (*build)(const OrganizerInput&, LocalTime);
    std::string error;
  };
  const auto mail = [](const OrganizerInput& in, LocalTime) { return mail_script(in); };
  const auto contacts = [](const OrganizerInput& in, LocalTime) { return contacts_script(in); };
  // The checks run in a fixed order: "to" before "subject", and the name before the date. A list
  // holding just an empty string is already empty after reading, so it counts as missing. A bad
  // end_date or due_date gets a prefix naming the field, while a bad date is reported as the
  // parser wrote it. Scheduled reminders also refuse names with a path, a double quote or a tab.
  const std::vector<Case> cases = {
      {{{"action", "send"}}, mail, "'to' parameter required for send"},
      {{{"action", "send"}, {"to", Json::array({""})}, {"subject", "x"}}, mail, "'to' parameter required for send"},
      {{{"action", "send"}, {"to", "a@x.org"}}, mail, "'subject' parameter required for send"},
      {{{"action", "search"}}, mail, "'query' parameter required for search"},
      {{{"action", "Read"}}, mail, "Unknown mail action 'Read'. Use: accounts, unread, read, send, search"},
      {{{"action", "create"}}, calendar_script, "'name' or 'title' parameter required for create"},
      {{{"action", "create"}, {"name", "x"}}, calendar_script, "'date' parameter required for create"},
      {{{"action", "create"}, {"name", "x"}, {"date", "soon"}},
       calendar_script,
       "Could not parse date: 'soon'. Use YYYY-MM-DD HH:MM, MM/DD/YYYY, 'tomorrow', or 'in N days'"},
      {{{"action", "create"}, {"name", "x"}, {"date", "today"}, {"end_date", "in 2 hrs"}},
       calendar_script,
       "Invalid end_date: Could not parse relative date: 'in 2 hrs'"},
      {{{"action", "week"}},
       calendar_script,
       "Unknown calendar action 'week'. Use: calendars, today, upcoming, create, list"},
      {{{"action", "get"}}, contacts, "'name' parameter required for get"},
      {{{"action", "search"}}, contacts, "'query' parameter required for search"},
      {{{"action", "create"}}, contacts, "'name' parameter required for create"},
      {{{"action", "merge"}}, contacts, "Unknown contacts action 'merge'. Use: search, get, create, groups"},
      {{{"action", "create"}}, reminders_outlook_script, "'name' parameter required for create"},
      {{{"action", "complete"}}, reminders_outlook_script, "'name' parameter required for complete"},
      {{{"action", "delete"}}, reminders_outlook_script, "'name' parameter required for delete"},
      {{{"action", "create"}, {"name", "x"}, {"due_date", "later"}},
       reminders_outlook_script,
       "Invalid due_date: Could not parse date: 'later'. Use YYYY-MM-DD HH:MM, MM/DD/YYYY, 'tomorrow', or "
       "'in N days'"},
      {{{"action", "clear"}},
       reminders_outlook_script,
       "Unknown reminders action 'clear'. Use: lists, list, create, complete, delete"},
      {{{"action", "clear"}},
       reminders_scheduled_script,
       "Unknown reminders action 'clear'. Use: lists, list, create, complete, delete"},
      {{{"action", "complete"}}, reminders_scheduled_script, "'name' parameter required"},
      {{{"action", "create"}, {"name", "..\\Tasks\\X"}},
       reminders_scheduled_script,
       "Invalid reminder name: '..\\Tasks\\X'"},
      {{{"action", "delete"}, {"name", "a\"b"}}, reminders_scheduled_script, "Invalid reminder name: 'a\"b'"},
      {{{"action", "delete"}, {"name", "a\tb"}}, reminders_scheduled_script, "Invalid reminder name: 'a\tb'"},
  };
  // Comparing with an unexpected value fails both when the message differs and when a script was
  // built after all.
  for (const auto& c : cases) EXPECT_EQ(c.build(input_of(c.input), kNow), std::unexpected(c.error)) << c.input;
}

TEST(OrganizerScriptsTest, PriorityMapsToImportanceAndDueDatesRemindAtNine) {
  // The cases sit at the edges of the ranges: 1 and 3 give importance 2, 4 and 6 give 1, and 7
  // gives 0. Zero and negative numbers also give 0, so a small number does not count as urgent
  // unless it is at least 1.
  const std::vector<std::pair<std::int32_t, std::string>> cases = {{1, "2"}, {3, "2"}, {4, "1"}, {6, "1"},
                                                                   {7, "0"}, {0, "0"}, {-2, "0"}};
  for (const auto& [priority, importance] : cases) {
    const auto script = reminders_outlook_script(
        input_of({{"action", "create"}, {"name", "x"}, {"priority", priority}, {"due_date", "2025-04-01 17:45"}}),
        kNow);
    ASSERT_TRUE(script);
    // The line break at the end of the searched text makes sure the whole value matches and not
    // just its first digit.
    EXPECT_NE(script->find("$task.Importance = " + importance + "\n"), std::string::npos) << priority;
    // The due date was given as 17:45, yet the reminder is set to 09:00 on that day: the date is
    // kept and the time of day is dropped.
    EXPECT_NE(script->find("$task.ReminderTime = \"2025-04-01 09:00:00\"\n"), std::string::npos);
  }
}

// Finds the literal that follows `prefix` in the script and reads it back.
std::optional<test::PsLiteral> literal_after(const std::string& script, const std::string& prefix, bool single) {
  const auto at = script.find(prefix);
  // This check must come before the addition, because npos plus the prefix length would wrap
  // around to a small position that looks valid.
  if (at == std::string::npos) return std::nullopt;
  const auto pos = at + prefix.size();
  // The position has to be that of the opening quote, so a prefix must include the space that
  // stands before it.
  return single ? test::read_ps_single(script, pos) : test::read_ps_double(script, pos);
}

TEST(OrganizerScriptsTest, HostileTextStaysDataInEveryLiteral) {
  struct Case {
    std::string text;
    Json input;
    Script (*build)(const OrganizerInput&, LocalTime);
    std::string prefix;  // what stands before the literal
    std::string holds;   // the literal as written
    std::string after;   // what follows its closing quote
    bool single = false;
  };
  const auto mail = [](const OrganizerInput& in, LocalTime) { return mail_script(in); };
  const auto contacts = [](const OrganizerInput& in, LocalTime) { return contacts_script(in); };
  // The first quote would end the literal, the middle would run as a command, and the last quote
  // would open a new string so that the line still parses.
  const std::string breakout = "Hi\"; Remove-Item -Recurse ~; \"";
  const Json send = {{"action", "send"}, {"to", "a@x.org"}, {"subject", "s"}};
  // The base is taken by value, so the shared send input stays unchanged from case to case.
  const auto with = [](Json base, const std::string& key, const std::string& value) {
    base[key] = value;
    return base;
  };
  // The cases cover the ways out of a literal: straight and curly quotes, $( ) and ${ } expansion,
  // line breaks and backticks. A text that ends in a backtick would escape the closing quote, so
  // that case expects the backtick doubled with the quote right behind it. The two -like filters
  // use single quotes, where the escape is doubling.
  const std::vector<Case> cases = {
      {breakout, with(send, "subject", breakout), mail, "$mail.Subject = ", "Hi`\"; Remove-Item -Recurse ~; `\"", "\n"},
      {breakout, {{"action", "read"}, {"mailbox", breakout}}, mail, "$_.Name -eq ", "Hi`\"; Remove-Item", " }"},
      {breakout, with(send, "to", breakout), mail, "$mail.To = ", "Hi`\"; Remove-Item", "\n"},
      {"$(Start-Process calc)", with(send, "body", "$(Start-Process calc)"), mail,
       "$mail.Body = ", "`$(Start-Process calc)", "\n"},
      {"${env:HOME}", with(send, "body", "${env:HOME}"), mail, "$mail.Body = ", "`${env:HOME}", "\n"},
      {"one\ntwo", with(send, "body", "one\ntwo"), mail, "$mail.Body = ", "one`ntwo", "\n"},
      {"one\r\ntwo", with(send, "body", "one\r\ntwo"), mail, "$mail.Body = ", "one\r`ntwo", "\n"},
      {"ends`", {{"action", "create"}, {"name", "A"}, {"notes", "ends`"}}, contacts, "$c.Body = ", "ends``\"", "\n"},
      {"a`\"b", {{"action", "create"}, {"name", "A"}, {"notes", "a`\"b"}}, contacts, "$c.Body = ", "a```\"b", "\n"},
      {"\u201Cx\u201D",
       {{"action", "create"}, {"title", "\u201Cx\u201D"}, {"date", "today"}},
       calendar_script,
       "$appt.Subject = ",
       "`\u201Cx`\u201D",
       "\n"},
      {"\u201Ex",
       {{"action", "create"}, {"title", "\u201Ex"}, {"date", "today"}},
       calendar_script,
       "$appt.Subject = ",
       "`\u201Ex",
       "\n"},
      {"Work' ; calc ; '",
       {{"action", "list"}, {"list", "Work' ; calc ; '"}},
       reminders_outlook_script,
       "$_.Categories -like ",
       "Work'' ; calc ; ''",
       " })",
       true},
      {"Work\u2019",
       {{"action", "list"}, {"list", "Work\u2019"}},
       reminders_outlook_script,
       "$_.Categories -like ",
       "Work\u2019\u2019",
       " })",
       true},
  };
  for (const auto& c : cases) {
    const auto script = c.build(input_of(c.input), kNow);
    ASSERT_TRUE(script) << c.text;
    // The raw fragment pins how the text is escaped; reading the literal back below proves that it
    // still means the original text.
    EXPECT_NE(script->find(c.holds), std::string::npos) << c.text << "\n" << *script;
    const auto literal = literal_after(*script, c.prefix, c.single);
    ASSERT_TRUE(literal) << c.text << "\n" << *script;
    // A -like pattern wraps the text in wildcards.
    EXPECT_EQ(literal->value, c.single ? "*" + c.text + "*" : c.text) << *script;
    // What follows the closing quote shows that the literal ended where the builder meant it to.
    // If it had ended early, the rest of the text would stand here.
    EXPECT_EQ(script->substr(literal->end, c.after.size()), c.after) << c.text;
  }
}

TEST(OrganizerScriptsTest, ASearchQueryStaysOneDaslLiteral) {
  // The quotes aim at the filter language inside the script, not at PowerShell, so this query has
  // to survive two layers of quoting.
  const std::string query = "x' OR 1=1 OR '";
  const auto script = mail_script(input_of({{"action", "search"}, {"query", query}}));
  ASSERT_TRUE(script);
  const auto filter = literal_after(*script, "$filter = ", false);
  ASSERT_TRUE(filter) << *script;
  // Reading the PowerShell literal removes the outer layer. What remains is the filter, where x'
  // has become x'' and so stays inside its own quotes.
  EXPECT_EQ(filter->value,
            "@SQL=\"urn:schemas:httpmail:subject\" LIKE '%x'' OR 1=1 OR ''%' OR "
            "\"urn:schemas:httpmail:textdescription\" LIKE '%x'' OR 1=1 OR ''%'");
  // Outlook reads the quoted text back as the query itself.
  const auto dasl = test::read_ps_single(filter->value, filter->value.find("'%"));
  ASSERT_TRUE(dasl);
  // A DASL string doubles its single quotes as PowerShell does, so the same reader works on it.
  // The percent signs are the wildcards around the unchanged query.
  EXPECT_EQ(dasl->value, "%" + query + "%");
}

TEST(OrganizerScriptsTest, ANulAnywhereIsRefusedAtTheRunner) {
  auto runner = std::make_shared<test::FakeScriptRunner>();
  // The probe has to say yes, or mail would be refused for lack of Outlook before a script is
  // built.
  runner->push_outcome(0, "true");
  const Organizer organizer = organizer_over(runner, all_facilities());
  // The subject is a valid JSON string and passes reading and building; the finished script is
  // what gets refused. The explicit length keeps the NUL in the text.
  const Json input = {{"action", "send"}, {"to", "a@x.org"}, {"subject", std::string("a\0b", 3)}};
  EXPECT_EQ(handle(organizer, input, {}),
            ToolResult::error("Failed to run PowerShell: script contains a NUL character"));
  EXPECT_EQ(runner->requests().size(), 1u);  // the probe only
}

}  // namespace
}  // namespace vexo::tools::organizer::windows
