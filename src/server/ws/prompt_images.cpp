#include "server/ws/prompt_images.hpp"

#include <filesystem>
#include <system_error>

#include "common/base64.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "server/ws/frame.hpp"

namespace vexo::server::ws {

namespace {

// A word of the prompt and the white space around it, as byte ranges of the prompt.
struct PromptWord {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t space_before = 0;  // where the white space before the word starts
  std::size_t space_after = 0;   // where the white space after the word ends
};

// The byte length of the white-space code point at pos, 0 when there is none (or the bytes are not UTF-8).
std::size_t images_space_at(std::string_view text, std::size_t pos) {
  std::size_t next = pos;
  const auto code_point = common::text::next_code_point(text, next);
  return code_point && common::text::is_whitespace(*code_point) ? next - pos : 0;
}

std::vector<PromptWord> images_split_words(std::string_view text) {
  std::vector<PromptWord> words;
  std::size_t pos = 0;
  std::size_t space_start = 0;
  while (pos < text.size()) {
    if (const std::size_t space = images_space_at(text, pos); space > 0) {
      pos += space;
      continue;
    }
    PromptWord word;
    word.space_before = space_start;
    word.begin = pos;
    while (pos < text.size() && images_space_at(text, pos) == 0) ++pos;
    word.end = pos;
    while (pos < text.size()) {
      const std::size_t space = images_space_at(text, pos);
      if (space == 0) break;
      pos += space;
    }
    word.space_after = pos;
    space_start = word.end;
    words.push_back(word);
  }
  return words;
}

// Only regular files are read: a directory reads as nothing and a pipe would never end.
std::optional<std::string> images_read_file(const std::filesystem::path& path) {
  auto bytes = common::fs::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool images_blank(std::string_view text) { return common::text::trim(text).empty(); }

}  // namespace

std::optional<std::string_view> image_media_type(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (component == "..") return std::nullopt;
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string extension = common::text::to_lower(component.substr(dot + 1));
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "webp") return "image/webp";
  if (extension == "bmp") return "image/bmp";
  if (extension == "tiff") return "image/tiff";
  return std::nullopt;
}

PromptImages extract_prompt_images(std::string_view prompt) {
  PromptImages result;
  // Ranges of the prompt to cut out, in order and not overlapping.
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  const auto words = images_split_words(prompt);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const PromptWord& word = words[i];
    const std::string_view text = prompt.substr(word.begin, word.end - word.begin);
    const auto media_type = image_media_type(text);
    if (!media_type) continue;
    const std::filesystem::path path{std::string(text)};
    std::error_code error;
    if (!std::filesystem::exists(path, error)) continue;
    // The word goes with the white space after it, so its neighbours keep one separator; the last word of
    // the text takes the white space before it instead.
    const bool last = i + 1 == words.size();
    std::size_t from = word.begin;
    std::size_t to = word.space_after;
    if (last) {
      from = word.space_before;
      if (!cuts.empty() && cuts.back().second > from) from = cuts.back().second;
      to = word.end;
    }
    cuts.emplace_back(from, to);
    if (auto bytes = images_read_file(path)) {
      result.images.push_back(ai::ImageContent{std::string(*media_type), common::base64::encode(*bytes)});
    }
  }
  std::size_t kept_from = 0;
  for (const auto& [from, to] : cuts) {
    result.prompt.append(prompt.substr(kept_from, from - kept_from));
    kept_from = to;
  }
  result.prompt.append(prompt.substr(kept_from));
  if (!result.images.empty()) {
    if (images_blank(result.prompt)) result.prompt = std::string(kImageOnlyPrompt);
    VLOG_INFO(kWsTarget, "extracted images from prompt", {{"count", static_cast<std::uint64_t>(result.images.size())}});
  }
  return result;
}

}  // namespace vexo::server::ws
