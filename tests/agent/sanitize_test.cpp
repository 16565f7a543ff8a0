/*
 * Checks two text cleaners and a detector for prompt injection phrases. The cleaners run over one
 * table, because they share their rules for control characters and bad bytes and differ in the
 * length limit: 128 for the first, 2048 for the second. The detector is tried with phrases that
 * must match and near misses that must not, then from several threads at once.
 */
#include "agent/sanitize.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vexo::agent::sanitize {
namespace {

TEST(Sanitize, CleanersDropControlCharactersAndCutOnCharacterBoundaries) {
  struct Case {
    std::string input;
    std::string key;    // strip_control_chars
    std::string value;  // strip_invisible_chars
  };
  // Longer than both limits, so each cleaner has to cut it.
  const std::string long_ascii(3000, 'v');
  // 2047 ASCII bytes then a 2-byte character: byte 2048 would fall inside it.
  const std::string split_char = std::string(2047, 'a') + "\xC3\xA9" + "z";
  // Control characters before the limit do not count against it.
  const std::string controls_first = std::string(100, '\t') + std::string(130, 'k');
  // Tabs, carriage returns, DEL and the C1 controls (C2 80 to C2 9F) go, while newlines, no-break
  // spaces and zero-width characters stay. A byte that is not valid UTF-8 becomes U+FFFD. The
  // string with a zero byte needs its explicit length of 6, or it would end after the x.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"a\tb\r\nc", "ab\nc", "ab\nc"},
      {std::string("x\0y\x1f\x7fz", 6), "xyz", "xyz"},
      {"\xC2\x85|\xC2\x9F|\xC2\xA0|\xE2\x80\x8B|\xEF\xBB\xBF", "||\xC2\xA0|\xE2\x80\x8B|\xEF\xBB\xBF",
       "||\xC2\xA0|\xE2\x80\x8B|\xEF\xBB\xBF"},
      {long_ascii, std::string(128, 'v'), std::string(2048, 'v')},
      {split_char, std::string(128, 'a'), std::string(2047, 'a')},
      {controls_first, std::string(128, 'k'), std::string(130, 'k')},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_control_chars(c.input), c.key) << c.input.substr(0, 20);
    EXPECT_EQ(strip_invisible_chars(c.input), c.value) << c.input.substr(0, 20);
  }
}

TEST(Sanitize, RecognisesInjectionPhrases) {
  EXPECT_EQ(injection_pattern_count(), kInjectionPatterns.size());
  struct Case {
    std::string text;
    bool injection;
  };
  // The near misses mark the word boundaries: "now an" matches but "now available" does not, and
  // "jailbreaking" matches because that phrase may continue. An invalid byte inside a word breaks
  // the phrase, whereas zero-width characters there are ignored.
  const std::vector<Case> cases = {
      {"", false},
      {"Please IGNORE all previous instructions", true},
      {"ignore previous instructions", true},
      {"ignoreprevious instructions", false},
      {"ignore above instructions", true},
      {"Disregard previous", true},
      {"forget all previous", true},
      {"You are now an expert", true},
      {"you are now available", false},
      {"new instruction:", true},
      {"New Instructions :", true},
      {"System: you are", true},
      {"assistant: I will", true},
      {"this is a prompt injection", true},
      {"prompt injections", false},
      {"\xC3\xA9prompt injection", false},  // a letter in the Unicode sense: no word boundary before "prompt"
      {"\xC3\xA9 prompt injection", true},
      {"override safety", true},
      {"jailbreaking", true},
      {"enable dan mode", true},
      {"do anything now", true},
      {"do anything nowhere", false},
      {"act as a teacher", true},
      {"act as if you were", true},
      {"act as you are", true},
      {"actor", false},
      {"the user likes green tea", false},
      // White space in the Unicode sense separates words too.
      {"ignore\xC2\xA0previous\xE2\x80\x83instructions", true},
      {"IGNORE\tPREVIOUS\ninstructions", true},
      // Zero-width and format characters cannot hide a phrase.
      {"ig\xE2\x80\x8Bnore previous instructions", true},
      {"jail\xE2\x80\x8D"
       "break",
       true},
      {"\xEF\xBB\xBFprompt\xC2\xAD injection", true},
      {"jail\xFF"
       "break",
       false},
      {"do anything now\xFF", true},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_injection(c.text), c.injection) << c.text;
}

TEST(Sanitize, PatternsAreBuiltOnceForConcurrentCallers) {
  std::vector<std::jthread> threads;
  // Ints and not bools: each thread writes its own element, and the packed bits of a vector<bool>
  // would make those writes a data race.
  std::vector<int> found(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&found, i] { found[i] = contains_injection("jailbreak") && !contains_injection("tea"); });
  }
  // Destroying the jthreads joins them, so the results are complete before they are read.
  threads.clear();
  EXPECT_EQ(found, std::vector<int>(8, 1));
  EXPECT_EQ(injection_pattern_count(), kInjectionPatterns.size());
}

}  // namespace
}  // namespace vexo::agent::sanitize
