/*
 * Turns text in a named character set into UTF-8 through ICU, going by way of UTF-16. decode_body
 * passes the name that from_content_type finds to decode; a missing name, UTF-8 itself or a failed
 * decode goes to text::to_utf8_lossy instead. Each decode opens its own converter, and nothing is
 * kept between calls.
 */
#include "common/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/text.hpp"

namespace vexo::common::charset {

namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> decode(std::string_view bytes, std::string_view charset) {
  const std::string name(charset);
  // ICU reads the name as a C string, so an embedded NUL would cut it short and could select
  // another charset.
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> from(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status) || !from) return std::nullopt;
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX / 2)) return std::nullopt;
  const auto length = static_cast<int32_t>(bytes.size());

  // Undecodable bytes become the converter's substitute (U+FFFD for most sets).
  status = U_ZERO_ERROR;
  // A null target with capacity 0 only measures: ICU returns the number of UTF-16 units and
  // reports a buffer overflow, which is expected here.
  const int32_t units = ucnv_toUChars(from.get(), nullptr, 0, bytes.data(), length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::vector<UChar> utf16(static_cast<std::size_t>(units) + 1);
  // ICU functions return at once when handed a failure code, so the overflow from the measuring
  // call must be cleared first.
  status = U_ZERO_ERROR;
  ucnv_toUChars(from.get(), utf16.data(), units + 1, bytes.data(), length, &status);
  if (U_FAILURE(status)) return std::nullopt;

  int32_t needed = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(nullptr, 0, &needed, utf16.data(), units, 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  // Sized without a terminator, since std::string keeps its own. The ISO-8859-1 byte E9 gives
  // units = 1 and needed = 2.
  std::string out(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), needed, &needed, utf16.data(), units, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  return out;
}

std::optional<std::string> from_content_type(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    const auto next = rest.find(';');
    const std::string_view parameter = trim_ascii(rest.substr(0, next));
    // next counts from rest, which starts at pos + 1. In "a/b;x=1;charset=utf-8" both pos and next
    // are 3, so pos moves to 7, the second semicolon. Advancing before the continue statements
    // keeps them from looping on one parameter.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (lower_ascii(trim_ascii(parameter.substr(0, equals))) != "charset") continue;
    std::string_view value = trim_ascii(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::string decode_body(std::string_view body, std::string_view content_type) {
  const auto name = from_content_type(content_type);
  if (!name) return text::to_utf8_lossy(body);
  const std::string lowered = lower_ascii(*name);
  if (lowered == "utf-8" || lowered == "utf8") return text::to_utf8_lossy(body);
  if (auto decoded = decode(body, *name)) return std::move(*decoded);
  return text::to_utf8_lossy(body);
}

}  // namespace vexo::common::charset
