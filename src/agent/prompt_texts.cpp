#include "agent/prompt_texts.hpp"

#include <map>
#include <string>

#include "common/text.hpp"
#include "platform/system_info.hpp"

namespace vexo::agent::prompt {
namespace {

// The files are kept with plain line feeds so that editors and checkouts cannot alter them; the guide sections
// are sent to the model with CRLF line breaks, so they are converted here, once.
std::string prompt_texts_to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (const char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// The texts name the shell that runs the model's commands ("{shell}") and what it understands
// ("{shell_note}"), filled in for this platform.
std::string prompt_texts_fill_platform(std::string text) {
  const auto& info = platform::system_info();
  common::text::replace_all(text, "{shell_note}", info.shell_note);
  common::text::replace_all(text, "{shell}", info.shell);
  return text;
}

std::map<std::string, std::string, std::less<>> prompt_texts_load() {
  std::map<std::string, std::string, std::less<>> texts;
  for (const auto& file : prompt_files()) {
    auto content = common::embedded::read(prompt_files(), file.name);
    if (!content) continue;
    std::string text = std::move(*content);
    if (text.ends_with('\n')) text.pop_back();
    std::string name(file.name);
    if (name.ends_with(".md")) name.resize(name.size() - 3);
    text = prompt_texts_fill_platform(std::move(text));
    if (name.starts_with("guide_")) text = prompt_texts_to_crlf(text);
    texts.emplace(std::move(name), std::move(text));
  }
  return texts;
}

}  // namespace

const std::string& fixed_text(std::string_view name) {
  static const auto texts = prompt_texts_load();
  static const std::string empty;
  const auto found = texts.find(name);
  return found == texts.end() ? empty : found->second;
}

}  // namespace vexo::agent::prompt
