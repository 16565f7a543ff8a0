/*
 * Checks how embedded web UI files become HTTP answers. The key decides content type and cache
 * policy, the path decides between a file and the shell page, and the shell also gets a content
 * security policy built from its own text and the requested host. Tables come either from the
 * fixture files or from MemoryFiles, which packs strings with zlib and has to outlive the tables
 * built over it, since the entries only point at its bytes. The last tests look at the table
 * itself: lookup by key, entries that do not inflate, and first lookups from several threads.
 */
#include "server/http/spa.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vexo::server {
// The fixture web UI under tests/server/http/fixtures/web-ui, embedded at build time.
std::span<const common::embedded::File> test_web_ui_files();
}  // namespace vexo::server

namespace vexo::server::spa {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kJs = "application/javascript; charset=utf-8";
// With no-cache a browser may store the page but has to revalidate it before reuse, so an updated
// shell is noticed.
constexpr std::string_view kNoCache = "no-cache";
constexpr std::string_view kHour = "public, max-age=3600";
// 31536000 seconds are 365 days of 86400 seconds. Such a long life suits only files whose content
// does not change under the same name.
constexpr std::string_view kYear = "public, max-age=31536000, immutable";
// Must equal the fixture's shell byte for byte, final newline included. The serve test also uses
// it to tell shell answers from file answers.
constexpr std::string_view kShell = "<!doctype html><title>shell</title>\n";

// A table built in memory the way the build step lays it out (zlib-compressed bytes).
class MemoryFiles {
 public:
  MemoryFiles(std::vector<std::pair<std::string, std::string>> files) {
    for (auto& [name, contents] : files) {
      // compressBound gives the worst-case size for the buffer. compress2 then overwrites size
      // with the length really used, and the resize below cuts the unused tail before the length
      // is recorded.
      uLongf size = compressBound(contents.size());
      std::string packed(size, '\0');
      compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(contents.data()),
                contents.size(), Z_BEST_COMPRESSION);
      packed.resize(size);
      names_.push_back(std::move(name));
      packed_.push_back(std::move(packed));
      // The views are taken from the stored strings, not from the locals, which end with this
      // iteration. A deque keeps its elements in place on push_back. In a vector the strings could
      // move, and a short string keeps its bytes inside the object, so its view would dangle.
      files_.push_back({names_.back(), packed_.back().data(), packed_.back().size(), contents.size()});
    }
  }
  // An entry whose bytes do not inflate.
  void add_corrupt(std::string name) {
    // Has to be called before files() is used to build a table: the push_back on files_ may
    // reallocate it and invalidate a span handed out earlier. The length of 100 is a made-up
    // inflated size.
    names_.push_back(std::move(name));
    packed_.push_back("not zlib data at all");
    files_.push_back({names_.back(), packed_.back().data(), packed_.back().size(), 100});
  }
  std::span<const common::embedded::File> files() const { return files_; }

 private:
  std::deque<std::string> names_;  // stable addresses for the views
  std::deque<std::string> packed_;
  std::vector<common::embedded::File> files_;
};

std::string_view cache_control(const middleware::Answer& answer) {
  // The marker makes a missing header differ from an empty one in a failure message.
  return middleware::find_header(answer.headers, "Cache-Control").value_or("<none>");
}

TEST(SpaContentType, ChosenByTheTextAfterTheLastDotOfTheWholeKey) {
  // Only the text after the last dot counts, so archive.tar.gz is looked up as "gz", which is not
  // a known type. For v1.2/readme that text is "2/readme", and for the dotless key "js" it is the
  // whole key, which happens to be a known extension.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"app.js", kJs},
      {"worker.mjs", kJs},
      {"_app/immutable/assets/0.css", "text/css; charset=utf-8"},
      {"200.html", kHtml},
      {"_app/version.json", "application/json"},
      {"app.js.map", "application/json"},
      {"robots.txt", "text/plain; charset=utf-8"},
      {"feed.xml", "application/xml"},
      {"favicon.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"favicon.ico", "image/x-icon"},
      {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},
      {"f.ttf", "font/ttf"},
      {"s.mp3", "audio/mpeg"},
      {"s.wav", "audio/wav"},
      {"s.ogg", "audio/ogg"},
      {"m.wasm", "application/wasm"},
      {"site.webmanifest", "application/manifest+json"},
      // Exact and case-sensitive; unknown extensions are bytes.
      {"LOGO.PNG", "application/octet-stream"},
      {"page.htm", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
      // No dot at all: the whole key is compared.
      {"js", kJs},
      {"LICENSE", "application/octet-stream"},
      // The dot may sit in a folder name: the extension then spans the slash.
      {"v1.2/readme", "application/octet-stream"},
      {"assets.v2/js", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(SpaCacheControl, ChosenByKey) {
  // The one-year rule is a prefix test that includes the closing slash, so "_app/immutable" misses
  // it, and so does a key with a leading slash. The no-cache rule wants the whole key:
  // about/index.html is an ordinary file.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"_app/immutable/entry/start.js", kYear},
      {"_app/immutable/", kYear},
      {"_app/immutable", kHour},
      {"/_app/immutable/x.js", kHour},
      {"200.html", kNoCache},
      {"index.html", kNoCache},
      {"about/index.html", kHour},
      {"other.html", kHour},
      {"_app/version.json", kHour},
      {"_app/env.js", kHour},
  };
  for (const auto& [key, value] : cases) EXPECT_EQ(cache_control_for(key), value) << key;
}

struct ServeCase {
  std::string_view target;
  std::string_view type;
  std::string_view cache;
  std::string_view body;
};

TEST(SpaServe, AnswersFilesByPathAndTheShellForEveryOtherPath) {
  const AssetTable table(test_web_ui_files());
  // The query is cut off before the lookup, so /_app/immutable/nodes/0.js?v=2 finds the file. A
  // doubled leading slash and a backslash between folders are tolerated as well. An unknown API
  // path gets the shell with status 200, not a 404.
  const ServeCase cases[] = {
      {"/", kHtml, kNoCache, kShell},
      {"/?x=1", kHtml, kNoCache, kShell},
      {"", kHtml, kNoCache, kShell},
      {"/200.html", kHtml, kNoCache, kShell},
      {"/index.html", kHtml, kNoCache, kShell},
      {"/_app/immutable/entry/start.js", kJs, kYear, "export const start = \"entry\";\n"},
      // Same file name in two folders: each path keeps its own file.
      {"/_app/immutable/chunks/0.js", kJs, kYear, "export const chunk = 0;\n"},
      {"/_app/immutable/nodes/0.js?v=2", kJs, kYear, "export const node = 0;\n"},
      {"/_app/version.json", "application/json", kHour, "{\"version\":\"1\"}\n"},
      {"/site.webmanifest", "application/manifest+json", kHour, "{\"name\":\"fixture\"}\n"},
      {"/favicon.svg", "image/svg+xml", kHour, "<svg id=\"favicon\"/>\n"},
      {"//favicon.svg", "image/svg+xml", kHour, "<svg id=\"favicon\"/>\n"},
      {"/images/logo.svg", "image/svg+xml", kHour, "<svg id=\"logo\"/>\n"},
      {"/images\\logo.svg", "image/svg+xml", kHour, "<svg id=\"logo\"/>\n"},
      // Not found: exact bytes only (no case folding, no percent-decoding, no directory index).
      {"/Favicon.svg", kHtml, kNoCache, kShell},
      {"/favicon%2Esvg", kHtml, kNoCache, kShell},
      {"/images", kHtml, kNoCache, kShell},
      {"/images/", kHtml, kNoCache, kShell},
      {"/settings/", kHtml, kNoCache, kShell},
      {"/prompt", kHtml, kNoCache, kShell},
      {"/api/v1/no-such-route", kHtml, kNoCache, kShell},
      {"/../200.html", kHtml, kNoCache, kShell},
  };
  for (const auto& c : cases) {
    const auto answer = serve_spa(c.target, table);
    EXPECT_EQ(answer.status, 200) << c.target;
    EXPECT_EQ(answer.content_type, c.type) << c.target;
    EXPECT_EQ(cache_control(answer), c.cache) << c.target;
    // Content-Type travels beside them; the shell alone brings its policy.
    const bool shell = c.body == kShell;
    // A file carries Cache-Control only. The shell carries Cache-Control and
    // Content-Security-Policy.
    EXPECT_EQ(answer.headers.size(), shell ? 2u : 1u) << c.target;
    EXPECT_EQ(middleware::find_header(answer.headers, "Content-Security-Policy").has_value(), shell) << c.target;
    EXPECT_EQ(answer.body, c.body) << c.target;
  }
}

// The shell's inline script runs by its hash; a script the page loads by address, and anything injected later,
// falls under 'self' or not at all.
TEST(SpaShellPolicy, AllowsTheShellsOwnInlineScriptsByHashAndItsSocketByHost) {
  // A browser hashes the exact text between the script tags, so the line breaks and tabs here
  // belong to the hashed input. Changing one of them changes the expected hash.
  constexpr std::string_view kBootstrap = "\n\t\t\t\t{ start(1); }\n\t\t\t";
  // The page has three script elements but the policy lists two hashes: the one with a src has no
  // inline text and is covered by 'self'.
  const std::string shell =
      "<!doctype html><head><script type=\"module\" src=\"/_app/start.js\"></script>"
      "</head><body><div id=\"app\"><script>" +
      std::string(kBootstrap) + "</script><script>alert(2)</script></div></body>";
  const std::string policy = shell_policy(shell, "127.0.0.1:27895");
  EXPECT_EQ(policy,
            "default-src 'self'; script-src 'self' 'sha256-lqLD7oCpTEcmPxOdc6AKEad0zL+5iEH1FaAQuzDCaYo=' "
            "'sha256-4axlHpxgDbFzJObpXPFZgZhULrEGgJiud3OwxN9unHg='; style-src 'self'; img-src 'self' data: https:; "
            "media-src 'none'; object-src 'none'; connect-src 'self' ws://127.0.0.1:27895; base-uri 'none'; "
            "frame-ancestors 'none'");
  // With no inline script and an empty host nothing may be appended. The semicolon directly after
  // 'self' in both searches proves that the lists end there.
  const std::string bare = shell_policy("<!doctype html><title>x</title>", "");
  EXPECT_NE(bare.find("script-src 'self';"), std::string::npos) << bare;
  EXPECT_NE(bare.find("connect-src 'self';"), std::string::npos) << bare;
}

TEST(SpaServe, EveryShellAnswerCarriesThePolicyForTheHostAskedFor) {
  const MemoryFiles files({{"200.html", "<script>boot()</script>"}, {"app.js", "let a;"}});
  const AssetTable table(files.files());
  for (const std::string_view target : {"/", "/settings", "/chat?id=1", "/200.html", "/no/such/file.js"}) {
    const auto answer = serve_spa(target, table, "localhost:4000");
    const auto policy = middleware::find_header(answer.headers, "Content-Security-Policy");
    // The policy is dereferenced below, so a missing header has to end the test here.
    ASSERT_TRUE(policy) << target;
    // The expected value comes from shell_policy itself. This shows that the right page text and
    // host are passed on, while the exact wording is pinned by the test before.
    EXPECT_EQ(*policy, shell_policy("<script>boot()</script>", "localhost:4000")) << target;
    EXPECT_NE(policy->find("connect-src 'self' ws://localhost:4000;"), std::string::npos) << *policy;
  }
  // A file that is served as itself must not carry the shell's policy, even when a host is given.
  EXPECT_FALSE(
      middleware::find_header(serve_spa("/app.js", table, "localhost:4000").headers, "Content-Security-Policy"));
}

TEST(SpaServe, IndexHtmlIsTheShellBefore200Html) {
  // 200.html is listed first on purpose, so index.html cannot win merely by its position in the
  // table.
  const MemoryFiles files({{"200.html", "two hundred"}, {"index.html", "index"}});
  const AssetTable table(files.files());
  const auto answer = serve_spa("/missing/route", table);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "index");
  EXPECT_EQ(answer.content_type, kHtml);
  EXPECT_EQ(cache_control(answer), kNoCache);
}

TEST(SpaServe, WithoutAShellEveryUnmatchedPathIsFrontendNotBuilt) {
  const MemoryFiles empty({});
  // about.html is an HTML page but has neither of the two shell names, so it must not be used as a
  // shell.
  const MemoryFiles only_script({{"app.js", "let a;"}, {"about.html", "about"}});
  for (const auto* files : {&empty, &only_script}) {
    const AssetTable table(files->files());
    // Without a shell even the explicit /200.html is a miss.
    for (const std::string_view target : {"/", "/settings", "/api/v1/x", "/200.html"}) {
      const auto answer = serve_spa(target, table);
      EXPECT_EQ(answer.status, 404) << target;
      EXPECT_EQ(answer.body, "frontend not built") << target;
      EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8") << target;
    }
  }
  // A missing shell affects unmatched paths only; a file that exists is still served.
  const AssetTable table(only_script.files());
  EXPECT_EQ(serve_spa("/app.js", table).body, "let a;");
}

TEST(SpaServe, EmbeddedWebUiAnswersTheShellOrFrontendNotBuilt) {
  // Called without a table, serve_spa uses the web UI built into the binary. That table may be
  // empty, depending on the build, so the test accepts either outcome as long as it agrees with
  // web_ui_files().
  const auto answer = serve_spa("/some/client/route");
  if (web_ui_files().empty()) {
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "frontend not built");
  } else {
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, kHtml);
  }
}

TEST(SpaAssetTable, FindsEntriesOfAnUnsortedTableAndSkipsOnesThatDoNotInflate) {
  // The keys are deliberately out of order. In byte order "a.css" comes before "a/b.css", because
  // '.' is 0x2E and '/' is 0x2F, so a search that trusted the given order could miss entries.
  MemoryFiles files({{"z.js", "zed"}, {"a/b.css", "bee"}, {"a.css", "ay"}, {"m", "em"}});
  files.add_corrupt("broken.js");
  const AssetTable table(files.files());
  // The broken entry is counted: its bytes are not rejected when the table is built, only when it
  // is looked up.
  EXPECT_EQ(table.size(), 5u);
  const std::pair<std::string_view, std::string_view> found[] = {
      {"z.js", "zed"}, {"a/b.css", "bee"}, {"a\\b.css", "bee"}, {"a.css", "ay"}, {"m", "em"}};
  for (const auto& [key, contents] : found) {
    const auto asset = table.lookup(key);
    ASSERT_TRUE(asset) << key;
    EXPECT_EQ(asset->contents, contents) << key;
    // The digest covers the inflated contents, not the packed bytes.
    EXPECT_EQ(asset->digest, common::digest::sha256(contents)) << key;
  }
  // A folder name or a prefix is not a match, and lookup does not strip a leading slash: "/z.js"
  // fails here, although serve_spa removes the slash before it asks.
  for (const std::string_view key : {"broken.js", "a", "a/", "/z.js", "Z.js", ""}) {
    EXPECT_FALSE(table.lookup(key)) << key;
  }
  // An entry that does not inflate is treated like a missing file. This table has no shell to fall
  // back to, so the answer is 404.
  EXPECT_EQ(serve_spa("/broken.js", table).status, 404);
}

TEST(SpaAssetTable, ConcurrentFirstLookupsShareOneInflatedCopy) {
  // A large file makes the first inflation take longer, which gives the threads a better chance to
  // overlap in it.
  const std::string big(200000, 'x');
  const MemoryFiles files({{"big.js", big}});
  const AssetTable table(files.files());
  // Each thread writes only its own element and the vector is not resized, so no lock is needed. A
  // failed lookup leaves nullptr behind.
  std::vector<const char*> seen(8, nullptr);
  {
    // jthread joins in its destructor, so the end of this block waits for the threads before their
    // results are read.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&, i] {
        const auto asset = table.lookup("big.js");
        if (asset && asset->contents == big) seen[i] = asset->contents.data();
      });
    }
  }
  for (const char* p : seen) EXPECT_EQ(p, seen[0]);
  // Eight null pointers would also be equal to each other, so this rules out that the lookups all
  // failed.
  EXPECT_NE(seen[0], nullptr);
  // A later lookup gives the same address, so the inflated copy is kept and not rebuilt.
  EXPECT_EQ(table.lookup("big.js")->contents.data(), seen[0]);
}

}  // namespace
}  // namespace vexo::server::spa
