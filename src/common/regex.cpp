#define PCRE2_CODE_UNIT_WIDTH 8
#include "common/regex.hpp"

#include <pcre2.h>

#include "common/text.hpp"

namespace vexo::common {

struct Regex::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  // Either pointer may still be null here, as after a failed compile; PCRE2's free functions
  // accept null.
  ~Compiled() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

struct Regex::Matcher::Data {
  pcre2_match_data* match = nullptr;
  ~Data() { pcre2_match_data_free(match); }
};

std::expected<Regex, std::string> Regex::compile(std::string_view pattern, Options options) {
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if (options.caseless) flags |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  auto compiled = std::make_shared<Compiled>();
  compiled->code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error, &offset, nullptr);
  if (compiled->code == nullptr) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(error, buffer, sizeof buffer);
    std::string text = length > 0 ? std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length))
                                  : std::string("error ") + std::to_string(error);
    // The offset counts bytes of the pattern, not characters.
    return std::unexpected(text + " at offset " + std::to_string(offset));
  }
  pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter still works
  compiled->context = pcre2_match_context_create(nullptr);
  if (compiled->context != nullptr) pcre2_set_match_limit(compiled->context, options.match_limit);
  return Regex(std::move(compiled));
}

Regex::Matcher::Matcher(const Regex& regex) : regex_(regex), data_(std::make_unique<Data>()) {
  data_->match = pcre2_match_data_create_from_pattern(regex_.compiled_->code, nullptr);
}

Regex::Matcher::~Matcher() = default;

bool Regex::Matcher::search(std::string_view subject) {
  if (data_->match == nullptr) return false;
  // The UTF check is skipped to keep repeated searches cheap. PCRE2 leaves the result undefined
  // for ill-formed text, which is why Regex::search validates first.
  const int rc = pcre2_match(regex_.compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                             PCRE2_NO_UTF_CHECK, data_->match, regex_.compiled_->context);
  // No match, a reached limit and other errors are all negative codes, so they look alike to the
  // caller.
  return rc >= 0;
}

bool Regex::search(std::string_view subject) const {
  if (!text::is_valid_utf8(subject)) return false;
  Matcher matcher(*this);
  return matcher.search(subject);
}

}  // namespace vexo::common
