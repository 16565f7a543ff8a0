// Browsing, picking and serving local files through the request gate, with HOME and the data directory in
// temporary folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/handlers/common/api_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Members are built in declaration order and the tests rely on it: home_ must exist before
// home_guard_ takes its path, and api_ before token_ is asked of it.
class FilesRoutesTest : public ::testing::Test {
 protected:
  FilesRoutesTest() : home_guard_("HOME", home_.path().string()) {}

  server::middleware::Answer browse(const std::string& body) {
    return api_.call({"POST", "/api/v1/files/browse", body, token_});
  }
  // The path goes into the target as given, with no escaping, so a case decides itself which
  // characters arrive percent-encoded.
  server::middleware::Answer serve(const std::string& path) {
    return api_.call({"GET", "/api/v1/files/" + path, std::nullopt, token_});
  }
  // VEXO_DATA_DIR has to be set by the time this is called, because a null from getenv cannot be
  // made into a path.
  fs::path files_dir() const { return fs::path(std::getenv("VEXO_DATA_DIR")) / "files"; }

  TempDir home_;
  EnvGuard home_guard_;
  // These two paths are what the file dialog hands back in the pick test.
  ApiFixture api_{{"/tmp/one.txt", "/tmp/two words.png"}};
  std::string token_ = api_.token_for("someone");
};

// Keeps the listing's order, so comparing the result checks the sorting as well as the names.
std::vector<std::string> names_of(const Json& listing) {
  std::vector<std::string> names;
  for (const auto& entry : listing["entries"]) names.push_back(entry["name"]);
  return names;
}

// A path that is missing or not a string falls back to the home folder, but an empty string counts
// as a path and is not found. "~someone" is not expanded to another user's home.
TEST_F(FilesRoutesTest, TheTildeStandsForTheHomeFolderOnlyAloneOrBeforeASeparator) {
  home_.write("Documents/report.txt", "r");
  const std::string home = home_.path().string();
  const struct {
    std::string body;
    int status;
    std::string path;
  } cases[] = {
      {"{}", 200, home},
      {R"({"path": 5})", 200, home},
      {R"({"path": "~"})", 200, home},
      {R"({"path": "~/Documents"})", 200, home + "/Documents"},
      {R"({"path": "~\\Documents"})", 404, ""},  // the separator is kept, and on Linux it is part of a name
      {R"({"path": "~someone"})", 404, ""},
      {R"({"path": ""})", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto answer = browse(c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 200) {
      EXPECT_EQ(answer_json(answer)["path"], c.path);
    }
  }
  EXPECT_EQ(names_of(answer_json(browse(R"({"path": "~/Documents"})"))), (std::vector<std::string>{"report.txt"}));
  // A path that exists but is a file gives 500 with a validation message, which sets it apart from
  // the 404 for a path that does not exist.
  const auto file = browse(R"({"path": "~/Documents/report.txt"})");
  EXPECT_EQ(file.status, 500);
  EXPECT_EQ(file.body, R"({"error":"validation error: path is not a directory"})");
  // Without a body the request is refused with 415, although an empty JSON object is enough to
  // list the home folder.
  EXPECT_EQ(api_.call({"POST", "/api/v1/files/browse", std::nullopt, token_}).status, 415);
}

TEST_F(FilesRoutesTest, FoldersComeFirstThenNamesWithoutLetterCaseAndLinksAreNotFolders) {
  TempDir dir;
  fs::create_directory(dir.path() / "b");
  fs::create_directory(dir.path() / "A");
  dir.write("c.txt", "ccc");
  dir.write("B.txt", "bb");
  // The link points at a folder but is listed with isDir false, so it sorts among the files, after
  // c.txt, and not beside A and b.
  fs::create_directory_symlink(dir.path() / "A", dir.path() / "link-to-A");
  const auto answer = browse(Json{{"path", dir.path().string()}}.dump());
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto listing = answer_json(answer);
  EXPECT_EQ(names_of(listing), (std::vector<std::string>{"A", "b", "B.txt", "c.txt", "link-to-A"}));
  const auto& entries = listing["entries"];
  // A folder reports size 0, whatever the file system says about it.
  EXPECT_EQ(entries[0], (Json{{"isDir", true}, {"name", "A"}, {"path", (dir.path() / "A").string()}, {"size", 0}}));
  EXPECT_EQ(entries[3]["size"], 3);
  EXPECT_EQ(entries[4]["isDir"], false);
}

// Names that need escaping, that are not UTF-8 or that are not ASCII: the answer is exactly the document the
// generic JSON writer makes, entries ordered by their lower-case names, and a folder given with a trailing
// separator joins its entries' paths without a second one.
TEST_F(FilesRoutesTest, AwkwardNamesListAsTheGenericWriterWritesThem) {
  TempDir dir;
  fs::create_directory(dir.path() / "Sub");
  // The position of a name is also its file's size in bytes, 0 for the quote name up to 7 for
  // Zeta, so a size attached to the wrong entry shows up.
  const std::string names[] = {"q\"uote",      "back\\slash", "tab\tname",    "ctl\x01x",
                               "\xff\xfe.bin", "\xC3\x89lan", "\xC3\xA9mile", "Zeta"};
  for (std::size_t i = 0; i < std::size(names); ++i) dir.write(names[i], std::string(i, 'x'));
  const std::string folder = dir.path().string() + "/";
  auto entry = [&](std::string name, bool is_dir, std::uint64_t size) {
    return Json{{"isDir", is_dir}, {"name", name}, {"path", folder + name}, {"size", size}};
  };
  // Zeta comes after the tab name only because case is ignored; by raw bytes its capital would put
  // it first among the files. Each of the two invalid bytes becomes one U+FFFD, written EF BF BD
  // here, since dump() throws on invalid UTF-8 by default.
  const Json expected{
      {"path", folder},
      {"entries",
       {entry("Sub", true, 0), entry("back\\slash", false, 1), entry("ctl\x01x", false, 3), entry("q\"uote", false, 0),
        entry("tab\tname", false, 2), entry("Zeta", false, 7), entry("\xC3\x89lan", false, 5),
        entry("\xC3\xA9mile", false, 6), entry("\xEF\xBF\xBD\xEF\xBF\xBD.bin", false, 4)}}};
  const auto answer = browse(Json{{"path", folder}}.dump());
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.body, expected.dump());
}

// The content type follows the extension with its letter case, so .PNG and a name without an
// extension both fall back to application/octet-stream.
TEST_F(FilesRoutesTest, ServeReadsOnlyWhatLiesInsideTheFilesFolder) {
  TempDir outside;
  outside.write("secret.txt", "secret");
  fs::create_directories(files_dir() / "sub");
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(files_dir() / name, std::ios::binary) << bytes;
  };
  write("picture.PNG", "png-bytes");
  write("photo.png", "png");
  write("notes.log", "log");
  write("sub/inner.txt", "inner");
  write("plain", "p");
  // Two links with alike names differ only in their target: the one leading out of the folder must
  // be refused and the one staying inside must be served, so the check has to look at the resolved
  // path.
  fs::create_symlink(outside.path() / "secret.txt", files_dir() / "out-link.txt");
  fs::create_symlink(files_dir() / "notes.log", files_dir() / "in-link.txt");

  // Escaped dots, slashes and a NUL are tried as well as plain ones. Cut at the NUL,
  // "notes.log%00.png" would name an existing file, so a 404 shows that the name was not
  // shortened. Refused and missing paths give the same body, which keeps the answer from telling
  // whether something outside exists.
  const struct {
    std::string path;
    int status;
    std::string content_type;
    std::string body;
  } cases[] = {
      {"picture.PNG", 200, "application/octet-stream", "png-bytes"},
      {"photo.png", 200, "image/png", "png"},
      {"notes.log", 200, "text/plain", "log"},
      {"sub/inner.txt", 200, "text/plain", "inner"},
      {"plain", 200, "application/octet-stream", "p"},
      {"in-link.txt", 200, "text/plain", "log"},
      {"out-link.txt", 404, "application/json", R"({"error":"not found"})"},
      {"sub/../../" + outside.path().filename().string() + "/secret.txt", 404, "application/json",
       R"({"error":"not found"})"},
      {"%2E%2E/secret.txt", 404, "application/json", R"({"error":"not found"})"},
      {"%2Fetc%2Fpasswd", 404, "application/json", R"({"error":"not found"})"},
      {"notes.log%00.png", 404, "application/json", R"({"error":"not found"})"},
      {"missing.txt", 404, "application/json", R"({"error":"not found"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto answer = serve(c.path);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.content_type, c.content_type);
    EXPECT_EQ(answer.body, c.body);
  }
  // A folder inside the files folder passes the location check and fails only on reading, hence
  // 500 and not 404. Only the start of the message is compared.
  const auto folder = serve("sub");
  EXPECT_EQ(folder.status, 500);
  EXPECT_TRUE(answer_json(folder)["error"].get<std::string>().starts_with("io error: ")) << folder.body;
}

// The route needs no JSON: a plain text body is accepted and has no effect on the answer, unlike
// browse, which insists on its body.
TEST_F(FilesRoutesTest, PickAnswersTheDialogsPathsUnderItsTitle) {
  const auto answer =
      api_.call({"POST", "/api/v1/files/pick", std::string("ignored"), token_, std::nullopt, "text/plain"});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer_json(answer), (Json{{"paths", {"/tmp/one.txt", "/tmp/two words.png"}}}));
  EXPECT_EQ(api_.dialog().titles(), (std::vector<std::string>{"Select files"}));
}

}  // namespace
}  // namespace vexo::test
