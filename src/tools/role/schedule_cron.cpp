/*
 * Rewrites a schedule phrase or a partial cron text as seven cron fields. schedule_to_cron trims
 * and lower-cases the text, then picks human_path, which fills fixed patterns, or cron_path, which
 * pads the fields it finds. human_path takes step counts from extract_number and clock times from
 * parse_time_of_day, and all of them split text with words_of. The keyword searches are
 * case-sensitive, so they depend on the lower-casing done first.
 */
#include "tools/role/schedule_cron.hpp"

#include <charconv>
#include <vector>

#include "common/text.hpp"

namespace vexo::tools::role_tool {
namespace {

// The non-empty runs between Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
  // The words are views into text, so the caller's string must outlive them. A start of npos means
  // that no word is open.
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t at = pos;
    // next_code_point moves pos on, and the loop ends only because it does; at keeps the position
    // before the character, so a word stops short of the blank. A result without a code point
    // counts as part of a word.
    const auto code_point = common::text::next_code_point(text, pos);
    const bool blank = code_point && common::text::is_whitespace(*code_point);
    if (blank && start != std::string_view::npos) {
      words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::optional<std::uint32_t> number_word(std::string_view word) {
  // from_chars does not accept a leading plus, so it is removed first.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be digits: "7am" gives nothing, and neither does 4294967296, which does
  // not fit in 32 bits.
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// "day" standing alone ("every day at 7am"), not as part of "weekday", "days" or "today".
bool has_word_day(std::string_view text) {
  for (std::size_t at = text.find("day"); at != std::string_view::npos; at = text.find("day", at + 1)) {
    // Both neighbours are tested: "weekday" fails on the "k" before the match and "days" on the
    // "s" after it. The edge tests come first so that no index leaves the text.
    const bool starts = at == 0 || !is_ascii_alnum(text[at - 1]);
    const bool ends = at + 3 == text.size() || !is_ascii_alnum(text[at + 3]);
    if (starts && ends) return true;
  }
  return false;
}

// Splits at ":" into exactly two parts.
std::optional<std::pair<std::string_view, std::string_view>> split_colon(std::string_view word) {
  const auto colon = word.find(':');
  // A second colon rejects the word, so "12:30:15" is not split. Either part may be empty, as in
  // "9:".
  if (colon == std::string_view::npos || word.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  return std::pair{word.substr(0, colon), word.substr(colon + 1)};
}

std::string join(const std::vector<std::string>& words) {
  std::string joined;
  for (const auto& word : words) {
    if (!joined.empty()) joined.push_back(' ');
    joined += word;
  }
  return joined;
}

std::string cron_path(std::string_view text) {
  std::vector<std::string> out;
  bool first = true;
  // "0 9:30 * * *" drops its leading "0", becomes 30 9 * * * and leaves as "0 30 9 * * * *". The
  // fields themselves are passed on unchecked.
  for (const auto word : words_of(text)) {
    if (const auto parts = split_colon(word)) {
      // "9:30" becomes the two fields minute and hour; a placeholder "0" written before it is absorbed.
      if (!first && !out.empty() && out.back() == "0") out.pop_back();
      out.emplace_back(parts->second);
      out.emplace_back(parts->first);
    } else {
      out.emplace_back(word);
    }
    first = false;
  }
  const std::string joined = join(out);
  // Five fields lack seconds and year, six lack only the seconds. Two fields, as from a lone
  // "9:30", reach the default and become "0 30 9 * * * *".
  switch (out.size()) {
    case 5:
      return "0 " + joined + " *";
    case 6:
      return "0 " + joined;
    case 7:
      return joined;
    default:
      return "0 " + joined + " * * * *";
  }
}

std::string human_path(std::string_view text) {
  const auto number = extract_number(text);
  const std::string n = number ? std::to_string(*number) : std::string();
  if (contains(text, "second")) return number ? "*/" + n + " * * * * * *" : "* * * * * * *";
  if (contains(text, "minute")) return number ? "0 */" + n + " * * * * *" : "0 * * * * * *";
  if (contains(text, "hour")) return number ? "0 0 */" + n + " * * * *" : "0 0 * * * * *";
  // The three rules below share this time: "weekdays at 9:30am" gives "0 30 9 * * 1-5 *". With no
  // time named it is midnight, so "weekly" means Sunday at 00:00.
  const auto [hour, minute] = parse_time_of_day(text);
  const std::string at = "0 " + minute + " " + hour + " * * ";
  if (contains(text, "daily") || has_word_day(text) || text.starts_with("at ")) return at + "* *";
  if (contains(text, "weekly")) return at + "0 *";
  if (contains(text, "weekday")) return at + "1-5 *";
  // Reached by phrases such as "every morning", which start with "every " but name no unit or day
  // known here.
  return "0 0 9 * * * *";
}

}  // namespace

std::string schedule_to_cron(std::string_view text) {
  const std::string s = common::text::to_lower(common::text::trim(text));
  const bool human = s.starts_with("every ") || s.starts_with("at ") || contains(s, "daily") || contains(s, "weekly") ||
                     contains(s, "hourly") || contains(s, "weekday");
  return human ? human_path(s) : cron_path(s);
}

std::optional<std::uint32_t> extract_number(std::string_view text) {
  // Words that are not whole numbers are passed over, so "every 2 hours" gives 2.
  for (const auto word : words_of(text)) {
    if (const auto value = number_word(word)) return value;
  }
  return std::nullopt;
}

// The first pass looks for a clock time or an am/pm hour in each word; only if none is found does
// the second look for a bare hour after "at ".
std::pair<std::string, std::string> parse_time_of_day(std::string_view text) {
  const auto words = words_of(text);
  for (const auto word : words) {
    std::string_view digits = word;
    while (!digits.empty() && !is_ascii_digit(digits.back())) digits.remove_suffix(1);
    if (digits.empty()) continue;
    const std::string lower = common::text::to_lower(word);
    if (const auto parts = split_colon(digits)) {
      const auto hour = number_word(parts->first);
      const auto minute = number_word(parts->second);
      if (hour && minute) {
        std::uint64_t h = *hour;
        // Twelve is the special case: "12:15am" becomes hour 0 and "12:15pm" stays 12, while
        // "9:30pm" becomes 21.
        if (contains(lower, "pm") && h < 12) h += 12;
        if (contains(lower, "am") && h == 12) h = 0;
        return {std::to_string(h), std::to_string(*minute)};
      }
    }
    const bool pm = lower.ends_with("pm");
    if (pm || lower.ends_with("am")) {
      if (const auto hour = number_word(digits)) {
        std::uint64_t h = *hour;
        if (pm && h < 12) h += 12;
        if (!pm && h == 12) h = 0;
        return {std::to_string(h), "0"};
      }
    }
  }
  const auto at = text.find("at ");
  if (at == std::string_view::npos) return {"0", "0"};
  for (const auto word : words_of(text.substr(at + 3))) {
    // Numbers above 23 are skipped and the search goes on, so "at 18" gives hour 18 and "at 45"
    // alone ends at midnight.
    if (const auto value = number_word(word); value && *value <= 23) return {std::to_string(*value), "0"};
  }
  return {"0", "0"};
}

}  // namespace vexo::tools::role_tool
