// Which addresses reach the system's opener, and how: a stand-in xdg-open on PATH records what it is given.
#include "platform/url_opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/recording_url_opener.hpp"
#include "support/temp_dir.hpp"

namespace vexo::platform {
namespace {

TEST(UrlOpenerTest, OnlyAbsoluteWebAddressesAreWebUrls) {
  const std::pair<const char*, bool> cases[] = {
      {"https://corvanet.example/checkout?s=1", true},
      {"HTTP://example.com", true},
      {"http://127.0.0.1:8080/path#frag", true},
      {"https://user@example.com/", true},
      {"https://", false},
      {"https:///path", false},
      {"https://:443/", false},
      {"https:example.com", false},
      {"//example.com/x", false},
      {"/relative/path", false},
      {"mailto:a@b.c", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"--help", false},
      {"https://example.com/a b", false},
      {"https://example.com/\nx", false},
      {"", false},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(is_web_url(url), expected) << url;
  }
}

TEST(UrlOpenerTest, OpenWebUrlRefusesAnythingElseWithoutCallingTheOpener) {
  test::RecordingUrlOpener opener;
  EXPECT_TRUE(open_web_url(opener, "https://example.com/portal").has_value());
  const auto refused = open_web_url(opener, "file:///home/user/.ssh/id_rsa");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "not a web address");
  // The list holds the first address alone, so the refused one never reached the opener.
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.com/portal"});
}

TEST(UrlOpenerTest, XdgOpenGetsTheAddressAsOneArgumentAndNeverAnOption) {
  test::TempDir bin;
  // Each argument becomes one bracketed line, and calls append. A split address or a second call
  // would therefore show as an extra line.
  const auto script = bin.write("xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> \"" +
                                                (bin.path() / "args").string() + "\"\n");
  ::chmod(script.c_str(), 0755);
  // The test's folder comes first, so its script is found before an installed xdg-open.
  const test::EnvGuard path("PATH", bin.path().string() + ":/usr/bin:/bin");
  const auto opener = xdg_url_opener();
  // A shell would act on the & and the $(id); finding them unchanged in the file shows that none
  // read the address.
  ASSERT_TRUE(opener->open("https://example.com/a?b=1&c=$(id)").has_value());
  EXPECT_FALSE(opener->open("--help").has_value());
  EXPECT_EQ(bin.read("args"), "[https://example.com/a?b=1&c=$(id)]\n");

  // The same opener is used again after PATH changes, so it must look for xdg-open at each call
  // and not once when it is made.
  const test::EnvGuard no_path("PATH", "/nonexistent");
  const auto missing = opener->open("https://example.com/");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "xdg-open is not available on this system");
}

}  // namespace
}  // namespace vexo::platform
