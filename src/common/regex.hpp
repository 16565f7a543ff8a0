#pragma once
// A compiled PCRE2 pattern with Unicode semantics (UTF and UCP: \w, \s and \b know every script), compiled
// once with JIT and searched under a match limit, so a pathological pattern gives up instead of hanging.
// A compiled pattern is shared freely between threads; each search brings its own Matcher.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vexo::common {

class Regex {
 public:
  struct Options {
    bool caseless = false;
    std::uint32_t match_limit = 1'000'000;  // backtracking steps of one search before it counts as no match
  };

  // The compiled pattern, or the engine's error text ("missing closing parenthesis at offset 3").
  static std::expected<Regex, std::string> compile(std::string_view pattern, Options options);
  static std::expected<Regex, std::string> compile(std::string_view pattern) { return compile(pattern, Options{}); }

  // Scratch space for searches; one per thread, reused across searches of the same pattern.
  class Matcher {
   public:
    explicit Matcher(const Regex& regex);
    ~Matcher();
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;
    // True when the pattern matches anywhere in the subject. The subject must be valid UTF-8 (unchecked);
    // a search that hits the match limit does not match.
    bool search(std::string_view subject);

   private:
    const Regex& regex_;
    struct Data;
    std::unique_ptr<Data> data_;
  };

  // One-off search of UTF-8 text (checked: invalid UTF-8 does not match).
  bool search(std::string_view subject) const;

 private:
  struct Compiled;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace vexo::common
