#include "agent/sanitize.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/text.hpp"

namespace vexo::agent::sanitize {

namespace {

// Generous for these short patterns on memory-sized texts; it only stops a pathological input.
constexpr std::uint32_t kSanitizeMatchLimit = 1'000'000;

struct SanitizeCodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct SanitizeContextFree {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct SanitizeMatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using SanitizeCode = std::unique_ptr<pcre2_code, SanitizeCodeFree>;

SanitizeCode sanitize_compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  SanitizeCode code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                                  &error, &offset, nullptr));
  if (code) pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);  // without JIT the interpreter still works
  return code;
}

// Everything the checks share, built once on first use and read-only afterwards.
struct SanitizeEngine {
  std::vector<SanitizeCode> patterns;
  SanitizeCode format_chars;  // zero-width and other format characters (general category Cf)
  std::unique_ptr<pcre2_match_context, SanitizeContextFree> context;
};

const SanitizeEngine& sanitize_engine() {
  static const SanitizeEngine engine = [] {
    SanitizeEngine built;
    for (const auto pattern : kInjectionPatterns) {
      if (auto code = sanitize_compile(pattern)) built.patterns.push_back(std::move(code));
    }
    built.format_chars = sanitize_compile(R"(\p{Cf}+)");
    built.context.reset(pcre2_match_context_create(nullptr));
    if (built.context) pcre2_set_match_limit(built.context.get(), kSanitizeMatchLimit);
    return built;
  }();
  return engine;
}

bool sanitize_is_control(char32_t c) { return (c <= 0x1F && c != 0x0A) || (c >= 0x7F && c <= 0x9F); }

std::string sanitize_clean(std::string_view text, std::size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes));
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = common::text::next_code_point(text, pos);
    const char32_t kept = c.value_or(U'\uFFFD');
    if (c && sanitize_is_control(kept)) continue;
    const std::size_t before = out.size();
    common::text::append_utf8(out, kept);
    if (out.size() > max_bytes) {
      out.resize(before);  // whole characters only
      break;
    }
  }
  return out;
}

// The text as the patterns see it: valid UTF-8 without format characters, or nothing when that fails.
std::optional<std::string> sanitize_visible(const SanitizeEngine& engine, std::string_view text) {
  std::string valid = common::text::is_valid_utf8(text) ? std::string(text) : common::text::to_utf8_lossy(text);
  if (!engine.format_chars) return valid;
  std::string out(valid.size() + 1, '\0');
  PCRE2_SIZE out_size = out.size();
  const int done =
      pcre2_substitute(engine.format_chars.get(), reinterpret_cast<PCRE2_SPTR>(valid.data()), valid.size(), 0,
                       PCRE2_SUBSTITUTE_GLOBAL, nullptr, engine.context.get(), reinterpret_cast<PCRE2_SPTR>(""), 0,
                       reinterpret_cast<PCRE2_UCHAR*>(out.data()), &out_size);
  if (done < 0) return std::nullopt;
  out.resize(out_size);
  return out;
}

}  // namespace

std::string strip_control_chars(std::string_view text) { return sanitize_clean(text, kKeyMaxBytes); }

std::string strip_invisible_chars(std::string_view text) { return sanitize_clean(text, kValueMaxBytes); }

bool contains_injection(std::string_view text) {
  const auto& engine = sanitize_engine();
  const auto visible = sanitize_visible(engine, text);
  if (!visible) return true;
  const auto subject = reinterpret_cast<PCRE2_SPTR>(visible->data());
  for (const auto& pattern : engine.patterns) {
    std::unique_ptr<pcre2_match_data, SanitizeMatchDataFree> data(
        pcre2_match_data_create_from_pattern(pattern.get(), nullptr));
    if (!data) return true;
    const int rc = pcre2_match(pattern.get(), subject, visible->size(), 0, 0, data.get(), engine.context.get());
    if (rc == PCRE2_ERROR_NOMATCH) continue;
    // A match, or a search the engine gave up on: either way the text is not let through as clean.
    return true;
  }
  return false;
}

std::size_t injection_pattern_count() { return sanitize_engine().patterns.size(); }

}  // namespace vexo::agent::sanitize
