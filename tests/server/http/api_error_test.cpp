/*
 * Pins how an application error becomes an HTTP answer: the status, the JSON body and the log line
 * that goes with it. The first test compares the whole answer from error_response, the second
 * calls status_and_message under a log capture, and the third feeds raw text to error_json and
 * parses what comes back. The last hands error_response a ready-made status and message pair,
 * which bypasses the error type. The tests share no state.
 */
#include "server/http/api_error.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/log.hpp"

namespace vexo::server {
namespace {

using common::AppError;

// The body is the exact serialised text, so spacing and escaping are part of what is expected.
struct ApiErrorCase {
  AppError error;
  std::uint16_t status;
  std::string body;
};

TEST(ApiError, EachErrorAnswersItsStatusWithTheDisplayTextAsBody) {
  // Variants that carry text put it after a fixed prefix: database("no such table: chats") gives
  // "database error: no such table: chats", while message() adds nothing. Validation errors are
  // expected as 500, like the storage and configuration ones.
  const ApiErrorCase cases[] = {
      {AppError::user_not_found(), 404, R"({"error":"user not found"})"},
      {AppError::not_found(), 404, R"({"error":"not found"})"},
      {AppError::invalid_credentials(), 401, R"({"error":"invalid credentials"})"},
      {AppError::invalid_token(), 401, R"({"error":"invalid or expired token"})"},
      {AppError::unauthorized(), 401, R"({"error":"unauthorized"})"},
      {AppError::email_already_exists(), 409, R"({"error":"email already exists"})"},
      {AppError::context_overflow(), 413, R"({"error":"context overflow"})"},
      {AppError::rate_limit_exceeded(), 429, R"({"error":"rate limit exceeded"})"},
      {AppError::database("no such table: chats"), 500, R"({"error":"database error: no such table: chats"})"},
      {AppError::migration("0012 failed"), 500, R"({"error":"migration error: 0012 failed"})"},
      {AppError::config("bad port"), 500, R"({"error":"config error: bad port"})"},
      {AppError::data_dir("cannot determine config directory"), 500,
       R"({"error":"data directory error: cannot determine config directory"})"},
      {AppError::port_in_use(27895), 500,
       R"({"error":"port 27895 is already in use - only one Vexo instance allowed per computer"})"},
      {AppError::server("bind failed"), 500, R"({"error":"server error: bind failed"})"},
      {AppError::io(std::string("Permission denied")), 500, R"({"error":"io error: Permission denied"})"},
      {AppError::validation("prompt is required"), 500, R"({"error":"validation error: prompt is required"})"},
      {AppError::message("install_skill: boom"), 500, R"({"error":"install_skill: boom"})"},
  };
  for (const ApiErrorCase& c : cases) {
    // Names the failing error, since the three checks below carry no message of their own.
    SCOPED_TRACE(c.error.debug());
    const ApiResponse response = error_response(c.error);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, "application/json");
    EXPECT_EQ(response.body, c.body);
  }
}

TEST(ApiError, OnlyServerErrorsWriteTheHandlerErrorLine) {
  const AppError client_side[] = {AppError::not_found(), AppError::unauthorized(), AppError::rate_limit_exceeded(),
                                  AppError::context_overflow(), AppError::email_already_exists()};
  for (const AppError& error : client_side) {
    // A new capture for each error keeps the emptiness check about that error alone.
    common::log::Capture capture;
    (void)status_and_message(error);
    EXPECT_TRUE(capture.records().empty()) << error.debug();
  }

  common::log::Capture capture;
  const ErrorPair pair = status_and_message(AppError::validation("prompt is required"));
  EXPECT_EQ(pair, (ErrorPair{500, "validation error: prompt is required"}));
  const auto records = capture.records();
  // Stops the test here on a mismatch, because the lines below index records[0].
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, common::log::Level::Error);
  EXPECT_EQ(records[0].target, "vexo_server::handlers");
  EXPECT_EQ(records[0].message, "handler error");
  ASSERT_EQ(records[0].fields.size(), 2u);
  EXPECT_EQ(records[0].fields[0].key, "status");
  // The log field holds the status with its reason phrase, while the pair holds the bare number.
  EXPECT_EQ(records[0].fields[0].value, "500 Internal Server Error");
  EXPECT_EQ(records[0].fields[1].key, "error");
  EXPECT_EQ(records[0].fields[1].value, "validation error: prompt is required");
}

TEST(ApiError, BodyIsOneEscapedMemberWhateverTheMessageHolds) {
  // The space after \x01 and \xfe also ends the hex escape; the c or b that follows would
  // otherwise be read as a further hex digit.
  const std::string messages[] = {
      "say \"hi\"\nthen \\ leave", "tab\tand \x01 control", "caf\xc3\xa9 \xe2\x9c\x93", "", "\xff\xfe broken",
  };
  for (const std::string& message : messages) {
    const std::string body = error_json(message);
    EXPECT_EQ(body.find('\n'), std::string::npos) << body;
    // The last argument turns exceptions off, so malformed JSON gives a discarded value that fails
    // is_object() instead of throwing.
    const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << body;
    ASSERT_EQ(parsed.size(), 1u);
    ASSERT_TRUE(parsed["error"].is_string());
    // The bytes FF and FE cannot occur in UTF-8, so each is replaced by U+FFFD (EF BF BD) and the
    // rest of the text is kept.
    if (message.starts_with("\xff")) {
      EXPECT_EQ(parsed["error"], "\xef\xbf\xbd\xef\xbf\xbd broken");
    } else {
      EXPECT_EQ(parsed["error"], message);
    }
  }
}

TEST(ApiError, AHandlerChosenPairKeepsItsStatus) {
  const ApiResponse response = error_response(ErrorPair{402, "payment required"});
  EXPECT_EQ(response, (ApiResponse{402, "application/json", R"({"error":"payment required"})"}));
}

}  // namespace
}  // namespace vexo::server
