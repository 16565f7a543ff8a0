/*
 * Quotes words one by one and joins them with spaces into a command line, with the shell's own
 * quoting rule passed to the shared join as a function.
 */
#include "tools/execute/quoting.hpp"

namespace vexo::tools::execute {

namespace {

template <class Quote>
std::string quoting_join(const std::vector<CommandWord>& words, Quote quote) {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += word.quoted ? quote(word.text) : word.text;
  }
  return out;
}

}  // namespace

// Copies the word and doubles each quote character found: it's becomes 'it''s'. The typographic
// quotes are three bytes long in UTF-8, so i moves on by the length of the match.
std::string powershell_quote(std::string_view word) {
  // U+2018, U+2019, U+201A and U+201B are single quotes to PowerShell as well.
  static constexpr std::string_view kQuotes[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  std::string out = "'";
  for (std::size_t i = 0; i < word.size();) {
    bool matched = false;
    for (const auto quote : kQuotes) {
      if (word.substr(i).starts_with(quote)) {
        out.append(quote).append(quote);
        i += quote.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += word[i++];
  }
  return out + "'";
}

std::string powershell_command(const std::vector<CommandWord>& words) {
  std::string text = quoting_join(words, powershell_quote);
  // PowerShell takes a quoted string at the start as a value to print; the call operator makes it
  // run.
  if (!words.empty() && words.front().quoted) text = "& " + text;
  return text;
}

std::string posix_quote(std::string_view word) {
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') {
      // Closes the string, adds an escaped quote and opens it again, since nothing can be escaped
      // inside single quotes.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string posix_command(const std::vector<CommandWord>& words) { return quoting_join(words, posix_quote); }

}  // namespace vexo::tools::execute
