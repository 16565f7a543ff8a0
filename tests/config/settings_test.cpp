/*
 * Runs Settings::load() and Settings::save() against real temporary data directories and compares
 * the returned record, the bytes and mode of settings.json, and the log. Loading is expected to
 * keep a usable file untouched, to replace a missing, unreadable or unparsable one with a fresh
 * record, and to replace just the secret when that is blank. Each test sets up its directory
 * first, because load() and save() take no path and find it through the environment. Where
 * warnings matter, the log capture starts before the load, so that what the load logs is recorded.
 */
#include "config/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "common/log.hpp"
#include "support/temp_dir.hpp"

namespace vexo::config {
namespace {

constexpr const char* kTarget = "vexo_config::settings";
// A case carrying this marker is checked by the shape of its secret, since a generated value
// cannot be known beforehand.
constexpr const char* kNew = "<new>";  // the load must have generated a fresh secret

// An empty string passes as well, so the caller checks the length separately.
bool is_lower_hex(const std::string& text) { return text.find_first_not_of("0123456789abcdef") == std::string::npos; }

// The exact bytes of settings.json for a record whose secret needs no escaping.
std::string file_bytes(const std::string& secret, std::int64_t access, std::int64_t refresh) {
  // Key order, two-space indent and the absent final newline are all part of the comparison.
  return "{\n  \"accessSecret\": \"" + secret + "\",\n  \"accessExpire\": " + std::to_string(access) +
         ",\n  \"refreshTokenExpire\": " + std::to_string(refresh) + "\n}";
}

unsigned file_mode(const std::filesystem::path& path) {
  struct stat info {};
  // EXPECT is used because gtest's fatal ASSERT macros work only in functions returning void.
  // After a failure the zeroed struct gives mode 0.
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Filtering by target keeps records logged by other modules from upsetting the counts and the
// emptiness check.
std::vector<common::log::Record> settings_records(const common::log::Capture& capture) {
  std::vector<common::log::Record> out;
  for (auto& record : capture.records()) {
    if (record.target == kTarget) out.push_back(record);
  }
  return out;
}

// The expected columns count from 1 and mostly mark the last character of the offending token. In
// the "fraction" case `3.5` occupies columns 41 to 43, hence 43; in "number as string" the quoted
// "60" runs from 41 to 44, hence 44. An empty file reports column 0. A parse error discards the
// whole record, so both lifetimes fall back to 31536000, whereas a blank secret keeps the
// lifetimes it came with, even 0 and -5.
TEST(SettingsTest, LoadByFileContent) {
  const std::string regenerating = " \u2014 regenerating";
  // The two lifetimes serve twice: they are compared with the loaded record and, when `rewritten`
  // is set, with the new file.
  const struct {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    std::string secret;                  // expected secret, or kNew
    std::int64_t access;
    std::int64_t refresh;
    bool rewritten;
    std::string warning;  // the whole WARN message, empty when none
  } cases[] = {
      {"missing file", std::nullopt, kNew, 31536000, 31536000, true, ""},
      {"blank secret keeps lifetimes", R"({"accessSecret": "   ", "accessExpire": 60, "refreshTokenExpire": 120})",
       kNew, 60, 120, true, ""},
      {"empty secret with odd lifetimes", R"({"accessSecret": "", "accessExpire": 0, "refreshTokenExpire": -5})", kNew,
       0, -5, true, ""},
      {"secret trimmed in memory only",
       R"({"accessSecret": "\u3000 abc\t", "accessExpire": 60, "refreshTokenExpire": 120})", "abc", 60, 120, false, ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"accessSecret\": \"abc\", \"accessExpire\": 1, \"refreshTokenExpire\": 2}",
       "abc", 1, 2, false, ""},
      {"extra key",
       R"({"theme": {"dark": true}, "refreshTokenExpire": 2, "accessExpire": 1, "accessSecret": "abc", "x": null})",
       "abc", 1, 2, false, ""},
      {"array form", R"(["abc", 5, -7])", "abc", 5, -7, false, ""},
      {"missing key", R"({"accessSecret": "abc", "accessExpire": 60})", kNew, 31536000, 31536000, true,
       "settings.json exists but failed to parse: missing field `refreshTokenExpire` at line 1 column 43" +
           regenerating},
      {"fraction", R"({"accessSecret": "abc", "accessExpire": 3.5, "refreshTokenExpire": 2})", kNew, 31536000, 31536000,
       true,
       "settings.json exists but failed to parse: invalid type: floating point `3.5`, expected i64 at line 1 "
       "column 43" +
           regenerating},
      {"number as string", R"({"accessSecret": "abc", "accessExpire": "60", "refreshTokenExpire": 2})", kNew, 31536000,
       31536000, true,
       "settings.json exists but failed to parse: invalid type: string \"60\", expected i64 at line 1 column 44" +
           regenerating},
      {"beyond i64", R"({"accessSecret": "abc", "accessExpire": 9223372036854775808, "refreshTokenExpire": 2})", kNew,
       31536000, 31536000, true,
       "settings.json exists but failed to parse: invalid value: integer `9223372036854775808`, expected i64 at "
       "line 1 column 59" +
           regenerating},
      {"duplicate key", R"({"accessSecret": "abc", "accessSecret": "def", "accessExpire": 1, "refreshTokenExpire": 2})",
       kNew, 31536000, 31536000, true,
       "settings.json exists but failed to parse: duplicate field `accessSecret` at line 1 column 38" + regenerating},
      {"wrong-length array", R"(["abc", 5])", kNew, 31536000, 31536000, true,
       "settings.json exists but failed to parse: invalid length 2, expected struct Settings with 3 elements at "
       "line 1 column 10" +
           regenerating},
      {"not a record", R"("abc")", kNew, 31536000, 31536000, true,
       "settings.json exists but failed to parse: invalid type: string \"abc\", expected struct Settings at line 1 "
       "column 5" +
           regenerating},
      {"empty file", "", kNew, 31536000, 31536000, true,
       "settings.json exists but failed to parse: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal at line 1 column 0" +
           regenerating},
      // A second mark is not removed.
      {"two byte-order marks",
       "\xEF\xBB\xBF\xEF\xBB\xBF{\"accessSecret\": \"abc\", \"accessExpire\": 1, \"refreshTokenExpire\": 2}", kNew,
       31536000, 31536000, true,
       "settings.json exists but failed to parse: syntax error while parsing value - unexpected byte-order mark at "
       "line 1 column 1" +
           regenerating},
      {"invalid UTF-8", "{\"accessSecret\": \"ab\xff\", \"accessExpire\": 1, \"refreshTokenExpire\": 2}", kNew,
       31536000, 31536000, true, "settings.json exists but failed to read: file is not valid UTF-8" + regenerating},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case, so that a file rewritten by one case cannot feed the next.
    test::TempDataDir dir;
    const auto path = dir.path() / "settings.json";
    // No content and empty content are different cases: a missing file is regenerated silently, an
    // empty one with a warning.
    if (c.content) dir.write("settings.json", *c.content);
    common::log::Capture capture;

    auto loaded = Settings::load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    if (c.secret == kNew) {
      // 64 hex digits amount to 256 bits of secret.
      EXPECT_EQ(loaded->access_secret.size(), 64u);
      EXPECT_TRUE(is_lower_hex(loaded->access_secret)) << loaded->access_secret;
    } else {
      EXPECT_EQ(loaded->access_secret, c.secret);
    }
    EXPECT_EQ(loaded->access_expire, c.access);
    EXPECT_EQ(loaded->refresh_token_expire, c.refresh);

    const std::string on_disk = dir.read("settings.json");
    if (c.rewritten) {
      // Building the expected bytes from the loaded secret proves that the generated secret handed
      // to the caller is the one that was stored.
      EXPECT_EQ(on_disk, file_bytes(loaded->access_secret, c.access, c.refresh));
      EXPECT_EQ(file_mode(path), 0600u);
    } else {
      // Every case that is not rewritten supplies content, so the dereference holds. For the
      // trimmed secret this shows that memory has "abc" while the file keeps its surrounding
      // whitespace.
      EXPECT_EQ(on_disk, *c.content);
    }

    const auto records = settings_records(capture);
    if (c.warning.empty()) {
      // The message operand is evaluated only when the expectation fails, which means front() is
      // reached only with at least one record.
      EXPECT_TRUE(records.empty()) << records.front().message;
    } else {
      // ASSERT stops here on a wrong count, because the next lines index the first record.
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, common::log::Level::Warn);
      EXPECT_EQ(records[0].message, c.warning);
    }
  }
}

// Starts without a file, so the first load generates and stores the secret. Had the second load
// generated again, both the record and the bytes would differ.
TEST(SettingsTest, SecondLoadKeepsTheSecret) {
  test::TempDataDir dir;
  auto first = Settings::load();
  ASSERT_TRUE(first) << first.error().message();
  const std::string bytes = dir.read("settings.json");
  auto second = Settings::load();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(dir.read("settings.json"), bytes);
  // The data directory and its data/ folder were made on the way.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "data"));
}

TEST(SettingsTest, RewriteTightensAnOpenFileToOwnerOnly) {
  test::TempDataDir dir;
  // The blank secret is what forces a rewrite; a usable one would leave the file alone.
  const auto path = dir.write("settings.json", R"({"accessSecret": " ", "accessExpire": 1, "refreshTokenExpire": 2})");
  // Set explicitly, because the mode of a newly written file depends on the umask.
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  auto loaded = Settings::load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(file_mode(path), 0600u);
  // Nothing but the file itself is left behind (no temporary file).
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  // Directory iteration has no specified order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"data", "settings.json"}));
}

TEST(SettingsTest, SaveWritesExactBytes) {
  // The second record covers escaping and the integer limits. Quote, backslash, newline, tab and
  // the control byte are escaped, while the slash and the accented letter are written as they are.
  // The minimum is spelled as a subtraction because 9223372036854775808 does not fit a signed
  // 64-bit literal.
  const struct {
    Settings settings;
    std::string expected;
  } cases[] = {
      {{"abc", -1, 0}, "{\n  \"accessSecret\": \"abc\",\n  \"accessExpire\": -1,\n  \"refreshTokenExpire\": 0\n}"},
      {{"q\"b\\s/\u00e9\n\t\x01", 9223372036854775807, -9223372036854775807 - 1},
       "{\n  \"accessSecret\": \"q\\\"b\\\\s/\u00e9\\n\\t\\u0001\",\n  \"accessExpire\": 9223372036854775807,\n"
       "  \"refreshTokenExpire\": -9223372036854775808\n}"},
  };
  for (const auto& c : cases) {
    test::TempDataDir dir;
    ASSERT_TRUE(c.settings.save());
    EXPECT_EQ(dir.read("settings.json"), c.expected);
    // What was written reads back as the same record.
    auto loaded = Settings::load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    // The largest lifetime must still load, although one more, 9223372036854775808, is rejected in
    // the "beyond i64" case.
    EXPECT_EQ(loaded->access_expire, c.settings.access_expire);
    EXPECT_EQ(loaded->refresh_token_expire, c.settings.refresh_token_expire);
  }
}

TEST(SettingsTest, Failures) {
  // The data directory cannot be created below a regular file.
  {
    test::TempDir dir;
    dir.write("blocker", "x");
    // The variable points below "blocker", a regular file, so creating the directory fails with
    // "Not a directory".
    test::EnvGuard env("VEXO_DATA_DIR", (dir.path() / "blocker" / "vexo").string());
    auto saved = Settings{"abc", 1, 2}.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "config error: failed to create settings directory: Not a directory");
    // The same obstacle surfaces with a different prefix here: load() reports the data directory
    // before it gets as far as settings.json.
    auto loaded = Settings::load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "data directory error: failed to create data directory: Not a directory");
  }
  // A secret that is no text cannot be written, and nothing is.
  {
    test::TempDataDir dir;
    // The byte 0xFF never occurs in valid UTF-8, so serializing fails at index 0.
    auto saved = Settings{"\xff", 1, 2}.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(),
              "config error: failed to serialize settings: invalid UTF-8 byte at index 0: 0xFF");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json"));
  }
  // settings.json is a directory: it cannot be read (warned) and not replaced (the error is returned).
  {
    test::TempDataDir dir;
    // The "inner" folder lets the last check show that the failed replacement left the directory's
    // contents in place.
    std::filesystem::create_directories(dir.path() / "settings.json" / "inner");
    common::log::Capture capture;
    auto loaded = Settings::load();
    ASSERT_FALSE(loaded);
    // Unlike an unparsable file, which load() recovers from, a failed write of the regenerated
    // record makes the load itself fail.
    EXPECT_EQ(loaded.error().kind(), common::AppError::Kind::Io);
    EXPECT_TRUE(capture.contains(common::log::Level::Warn,
                                 "settings.json exists but failed to read: Is a directory \u2014 regenerating"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "settings.json" / "inner"));
  }
}

}  // namespace
}  // namespace vexo::config
