/*
 * Runs http_resource through a WebClient against an HTTP server inside the test process and
 * compares the text or error it returns. A test assigns answer, run passes a JSON input to
 * http_resource, the client connects to server_, and the server builds its reply by calling
 * answer. server_ also records its requests, so tests can check what was sent as well as what came
 * back. Tests that need other limits or name lookups replace client_ before their first run.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_http_server.hpp"
#include "tools/web/http_resource.hpp"

namespace vexo::tools::web_tool {
namespace {

using Json = nlohmann::json;
using test::FakeHttpServer;
using test::RecordedRequest;
using test::ScriptedResponse;

// Only the fake's own address may be dialled, so nothing leaves the machine even when a check is wrong.
WebClientOptions loopback_only() {
  WebClientOptions options;
  options.refuse_address = [](const net::tcp::IpAddress& address) {
    return !(address == net::tcp::IpAddress::v4(127, 0, 0, 1));
  };
  return options;
}

ScriptedResponse redirect(int status, std::string location) {
  ScriptedResponse response = ScriptedResponse::text(status, "");
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

class FetchTest : public ::testing::Test {
 protected:
  ToolResult run(Json input) { return http_resource(client_, input, {}); }
  std::string url(const std::string& path) const { return server_.base_url() + path; }

  // Each test sets how the fake answers.
  std::function<ScriptedResponse(const RecordedRequest&)> answer = [](const RecordedRequest&) {
    return ScriptedResponse::text(200, "ok");
  };
  // The handler reads answer through this on each request, so a test can assign a new function
  // while the server exists. answer is declared first so that it is ready before server_ and
  // destroyed after it.
  FakeHttpServer server_{[this](const RecordedRequest& request) { return answer(request); }};
  WebClient client_{loopback_only()};
};

// Without a method the request is a GET, and a lower-case patch goes out as PATCH. A 404 is still
// an ok result with the status in its text. OPTIONS fails before anything is sent, hence two
// requests for three calls.
TEST_F(FetchTest, FetchAnswersStatusAndBodyForEveryAcceptedMethod) {
  answer = [](const RecordedRequest& request) {
    return ScriptedResponse::text(request.method == "GET" ? 404 : 200, request.method + " " + request.body);
  };
  EXPECT_EQ(run({{"action", "fetch"}, {"url", url("/a")}}),
            ToolResult::ok("HTTP GET " + url("/a") + " \u2014 Status: 404\n\nGET "));
  EXPECT_EQ(run({{"action", "post"}, {"method", "patch"}, {"url", url("/a")}, {"body", "x=1"}}),
            ToolResult::ok("HTTP PATCH " + url("/a") + " \u2014 Status: 200\n\nPATCH x=1"));
  EXPECT_EQ(run({{"method", "OPTIONS"}, {"url", url("/a")}}), ToolResult::error("Unsupported HTTP method: OPTIONS"));
  EXPECT_EQ(server_.requests().size(), 2u);
}

// X-Bad holds a line break and X-Number is a JSON number, not a string, so both are dropped while
// the request itself goes ahead. The model's User-Agent replaces kUserAgent for that call alone.
TEST_F(FetchTest, ModelHeadersAreSentWhenValidAndReplaceTheUserAgent) {
  run({{"url", url("/h")},
       {"headers", {{"X-Ok", "1"}, {"Bad Name", "2"}, {"X-Bad", "a\nb"}, {"X-Number", 3}, {"User-Agent", "mine"}}}});
  ASSERT_EQ(server_.requests().size(), 1u);
  const auto request = server_.requests()[0];
  EXPECT_EQ(request.header("X-Ok"), "1");
  EXPECT_EQ(request.header("X-Bad"), "");
  EXPECT_EQ(request.header("X-Number"), "");
  EXPECT_EQ(request.header("User-Agent"), "mine");

  run({{"url", url("/h")}});
  EXPECT_EQ(server_.requests()[1].header("User-Agent"), std::string(kUserAgent));
}

TEST_F(FetchTest, HtmlUpToFiftyThousandBytesIsStrippedLargerBodiesAreWindowed) {
  // The tags take 3 + 4 = 7 bytes, so page(50'000) holds 49,993 letters. That size is still
  // stripped; one more byte gives a window over the raw body, whose expected text keeps the
  // opening tag.
  const auto page = [](std::size_t size) { return "<p>" + std::string(size - 7, 'a') + "</p>"; };
  answer = [&](const RecordedRequest& request) {
    return ScriptedResponse::text(200, page(request.target == "/big" ? 50'001 : 50'000), "text/html; charset=utf-8");
  };
  const auto whole = run({{"url", url("/page")}});
  EXPECT_EQ(whole.content, "HTTP GET " + url("/page") + " \u2014 Status: 200\n\n" + std::string(49'993, 'a'));
  const auto windowed = run({{"url", url("/big")}});
  EXPECT_EQ(windowed.content, "HTTP GET " + url("/big") + " \u2014 Status: 200\n\n[Showing bytes 0-20000 of 50001]\n" +
                                  page(50'001).substr(0, 20'000));
}

TEST_F(FetchTest, WindowsStartAtTheOffsetAndNeverCutACharacter) {
  std::string ascii;
  for (int i = 0; i < 6000; ++i) ascii += "0123456789";
  // One single-byte letter and 30,000 two-byte characters make 60,001 bytes. Each two-byte
  // character starts at an odd offset, so an even offset above 0 falls inside one.
  const std::string accented = "a" + [] {
    std::string s;
    for (int i = 0; i < 30'000; ++i) s += "\xC3\xA9";
    return s;
  }();
  answer = [&](const RecordedRequest& request) {
    return ScriptedResponse::text(200, request.target == "/utf8" ? accented : ascii);
  };
  struct Case {
    std::string path;
    Json offset;
    std::string line;
    std::size_t start;
    std::size_t end;
  };
  // Offsets are clamped to the body: -5 becomes 0, and 99,999 becomes 60,000, which gives an empty
  // window instead of an error. In the two-byte text a window from 0 would end inside a character
  // at 20,000, so it ends at 19,999. Offset 2 moves back to 1, and the 20,000 bytes are counted
  // from there.
  const std::vector<Case> cases = {
      {"/ascii", 50'000, "[Showing bytes 50000-60000 of 60000]", 50'000, 60'000},
      {"/ascii", 60'000, "[Showing bytes 60000-60000 of 60000]", 60'000, 60'000},
      {"/ascii", 99'999, "[Showing bytes 60000-60000 of 60000]", 60'000, 60'000},
      {"/ascii", -5, "[Showing bytes 0-20000 of 60000]", 0, 20'000},
      {"/utf8", 0, "[Showing bytes 0-19999 of 60001]", 0, 19'999},
      {"/utf8", 2, "[Showing bytes 1-20001 of 60001]", 1, 20'001},
  };
  for (const auto& c : cases) {
    const auto result = run({{"url", url(c.path)}, {"offset", c.offset}});
    const std::string& body = c.path == "/utf8" ? accented : ascii;
    EXPECT_EQ(result.content, "HTTP GET " + url(c.path) + " \u2014 Status: 200\n\n" + c.line + "\n" +
                                  body.substr(c.start, c.end - c.start))
        << c.path << " " << c.offset;
  }
}

TEST_F(FetchTest, BodiesAreDecodedByTheirCharsetBeforeTheyAreMeasured) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string text;
  };
  // The expected text is UTF-8 whatever the source charset, and the charset name may be quoted.
  // With an unknown charset or none, the body is read as UTF-8, and the byte FF, which cannot
  // occur there, becomes U+FFFD.
  const std::vector<Case> cases = {
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"\x80 5", "text/plain; charset=windows-1252", "\xE2\x82\xAC 5"},
      {"\x82\xA0", "text/plain; charset=\"Shift_JIS\"", "\xE3\x81\x82"},
      {"abc\xFF", "text/plain; charset=x-no-such-set", "abc\xEF\xBF\xBD"},
      {"abc\xFF", "text/plain", "abc\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    answer = [&](const RecordedRequest&) { return ScriptedResponse::text(200, c.body, c.content_type); };
    EXPECT_EQ(run({{"url", url("/c")}}).content, "HTTP GET " + url("/c") + " \u2014 Status: 200\n\n" + c.text);
  }
}

TEST_F(FetchTest, TenRedirectsAreFollowedTheEleventhFails) {
  answer = [](const RecordedRequest& request) {
    // The number after /r/ counts the redirects still to come, so /r/10 takes ten hops to reach
    // /r/0. The result names the URL first asked for, not the one that answered.
    const int left = std::stoi(request.target.substr(3));
    if (left == 0) return ScriptedResponse::text(200, "landed");
    return redirect(302, "/r/" + std::to_string(left - 1));
  };
  EXPECT_EQ(run({{"url", url("/r/10")}}), ToolResult::ok("HTTP GET " + url("/r/10") + " \u2014 Status: 200\n\nlanded"));
  EXPECT_EQ(run({{"url", url("/r/11")}}), ToolResult::error("HTTP request failed: too many redirects (more than 10)"));
}

TEST_F(FetchTest, SeeOtherAfterPostBecomesABodilessGet) {
  answer = [](const RecordedRequest& request) {
    if (request.target == "/form") return redirect(303, "/done");
    return ScriptedResponse::text(200, request.method + ":" + request.body);
  };
  // The heading keeps POST and the first URL. The text "GET:" is the fake echoing the second
  // request, with nothing after the colon because the body was dropped, and Content-Type along
  // with it.
  const auto result =
      run({{"method", "POST"}, {"url", url("/form")}, {"body", "a=1"}, {"headers", {{"Content-Type", "text/plain"}}}});
  EXPECT_EQ(result.content, "HTTP POST " + url("/form") + " \u2014 Status: 200\n\nGET:");
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[1].header("Content-Type"), "");
}

TEST_F(FetchTest, AnotherHostNeverReceivesTheModelsCredentials) {
  WebClientOptions options = loopback_only();
  options.resolve = {"other.test:" + std::to_string(server_.port()) + ":127.0.0.1"};
  client_ = WebClient(options);
  answer = [this](const RecordedRequest& request) {
    if (request.target == "/same") return redirect(307, "/there");
    if (request.target == "/there") return redirect(307, "http://other.test:" + std::to_string(server_.port()) + "/x");
    return ScriptedResponse::text(200, "ok");
  };
  run({{"url", url("/same")}, {"headers", {{"Authorization", "Bearer secret"}, {"Cookie", "s=1"}, {"X-Keep", "1"}}}});
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer secret");
  EXPECT_EQ(requests[2].header("Authorization"), "");
  EXPECT_EQ(requests[2].header("Cookie"), "");
  EXPECT_EQ(requests[2].header("X-Keep"), "1");
}

TEST_F(FetchTest, PrivateTargetsAreRefusedBeforeOrAtConnect) {
  WebClientOptions options = loopback_only();
  options.resolve = {"inward.test:" + std::to_string(server_.port()) + ":127.0.0.2"};
  client_ = WebClient(options);
  answer = [](const RecordedRequest&) { return redirect(302, "http://[::1]/"); };
  const auto refusal = ToolResult::error(std::string(kSsrfRefusal));
  EXPECT_EQ(run({{"url", url("/to-v6")}}), refusal);
  EXPECT_EQ(run({{"url", "http://inward.test:" + std::to_string(server_.port()) + "/"}}), refusal);
  EXPECT_EQ(run({{"url", "http://localhost:" + std::to_string(server_.port()) + "/"}}), refusal);
  EXPECT_EQ(server_.requests().size(), 1u);  // only the first hop of the redirect reached the fake

  // The fixed rule refuses the fake's own address.
  const WebClient strict;
  EXPECT_EQ(http_resource(strict, {{"url", url("/")}}, {}), refusal);
}

TEST_F(FetchTest, OnlyHttpAndHttpsAreSpokenAndTheBodyIsCapped) {
  WebClientOptions options = loopback_only();
  options.max_body = 1000;
  client_ = WebClient(options);
  answer = [](const RecordedRequest& request) {
    // A body of exactly max_body bytes passes; one byte more is an error rather than a shortened
    // result.
    return ScriptedResponse::text(200, std::string(request.target == "/big" ? 1001 : 1000, 'x'));
  };
  EXPECT_FALSE(run({{"url", url("/fits")}}).is_error);
  EXPECT_EQ(run({{"url", url("/big")}}),
            ToolResult::error("Failed to read response body: response body is larger than 1000 bytes"));
  for (const std::string target : {"file:///etc/hostname", "ftp://127.0.0.1/x", "nonsense"}) {
    const auto result = run({{"url", target}});
    EXPECT_TRUE(result.is_error) << target;
    EXPECT_TRUE(result.content.starts_with("HTTP request failed: ")) << result.content;
  }
  EXPECT_EQ(run({{"action", "fetch"}}), ToolResult::error("url is required for HTTP requests"));
  EXPECT_EQ(run({{"url", 5}}), ToolResult::error("url is required for HTTP requests"));
}

TEST_F(FetchTest, SanitizeServesOneChunkOfTheVisibleText) {
  answer = [](const RecordedRequest& request) {
    if (request.target == "/empty") return ScriptedResponse::text(200, "<script>x</script><p> </p>", "text/html");
    return ScriptedResponse::text(200, "<p>" + std::string(10'000, 'w') + "</p>", "text/html");
  };
  const std::string head = "HTTP " + url("/page") + " \u2014 Status: 200\n";
  struct Case {
    Json extra;
    std::string expected;
  };
  // For sanitize, offset counts chunks from 0, not bytes. 10,000 letters at 4,000 each give chunks
  // of 4,000, 4,000 and 2,000, and offset 99 is clamped to the last, shown as 3/3. Sizes that are
  // zero, negative or fractional fall back to 4,000.
  const std::vector<Case> cases = {
      {Json::object(), head + "Chunk 1/3 (4000 chars each)\n\n" + std::string(4000, 'w')},
      {{{"offset", 99}}, head + "Chunk 3/3 (4000 chars each)\n\n" + std::string(2000, 'w')},
      {{{"chunk_size", 0}}, head + "Chunk 1/3 (4000 chars each)\n\n" + std::string(4000, 'w')},
      {{{"chunk_size", -3}}, head + "Chunk 1/3 (4000 chars each)\n\n" + std::string(4000, 'w')},
      {{{"chunk_size", 2.5}}, head + "Chunk 1/3 (4000 chars each)\n\n" + std::string(4000, 'w')},
      {{{"chunk_size", 8000}, {"offset", 1}}, head + "Chunk 2/2 (8000 chars each)\n\n" + std::string(2000, 'w')},
  };
  for (const auto& c : cases) {
    // DELETE is there to be ignored: the loop at the end checks that the fake received GET each
    // time.
    Json input = {{"action", "sanitize"}, {"url", url("/page")}, {"method", "DELETE"}};
    input.update(c.extra);
    EXPECT_EQ(run(input), ToolResult::ok(c.expected)) << c.extra;
  }
  EXPECT_EQ(run({{"action", "sanitize"}, {"url", url("/empty")}}),
            ToolResult::ok("HTTP " + url("/empty") + " \u2014 Status: 200\n\n(no visible text)"));
  for (const auto& request : server_.requests()) EXPECT_EQ(request.method, "GET");
}

}  // namespace
}  // namespace vexo::tools::web_tool
