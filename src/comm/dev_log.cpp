/*
 * Each trace line is put together in full first and then written to one stream under a mutex, so
 * threads that share a log never mix text within a line. The format functions compose a head line
 * and a quoted preview and pass each to write_line, which puts the time in front.
 */
#include "comm/dev_log.hpp"

#include <chrono>
#include <cstdio>

#include "common/fs.hpp"
#include "common/text.hpp"

namespace vexo::comm {

namespace {

constexpr std::size_t kPreviewCharacters = 200;

// The system clock counts from the Unix epoch, so the remainder of a day is the UTC time of day:
// 3'723'004 ms gives "01:02:03.004". A clock set before the epoch reads as midnight, which keeps
// negative fields out of the text.
std::string time_of_day() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  const long long day_ms = ms % (24LL * 3600 * 1000);
  char out[48];
  std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld.%03lld", day_ms / 3'600'000, day_ms / 60'000 % 60,
                day_ms / 1000 % 60, day_ms % 1000);
  return out;
}

}  // namespace

std::shared_ptr<DevLog> DevLog::open(const std::filesystem::path& path) {
  (void)common::fs::create_private_directories(path.parent_path());
  if (!common::fs::create_private_file(path)) return nullptr;
  std::error_code ignored;
  // An error from setting the mode is dropped; only a failed create or open makes the result null.
  std::filesystem::permissions(path, common::fs::kPrivateFileMode, ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return nullptr;
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<DevLog>(new DevLog(std::move(out)));
}

void DevLog::write_line(std::string_view text) {
  std::string line = time_of_day();
  line += ' ';
  line += text;
  line += '\n';
  const std::lock_guard lock(mutex_);
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
  out_.clear();  // a failed write does not silence later lines
}

namespace devlog {

std::string preview(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  std::size_t characters = 0;
  while (pos < text.size()) {
    // Checked before the next character is read, so a text of exactly 200 characters ends the loop
    // uncut and only a 201st brings the "…".
    if (characters == kPreviewCharacters) return out + "…";
    const std::size_t start = pos;
    if (!common::text::next_code_point(text, pos)) pos = start + 1;  // a stray byte counts as one character
    if (text[start] == '\n') {
      out += ' ';
    } else {
      out.append(text.substr(start, pos - start));
    }
    ++characters;
  }
  return out;
}

std::string preview_line(std::string_view text) { return std::string(12, ' ') + "\"" + preview(text) + "\""; }

std::string short_id(std::string_view id) { return std::string(common::text::utf8_prefix(id, 8)); }

// The two lines take the lock separately, so another thread's line may come between them.
void format_inbound(DevLog& log, std::string_view stream, std::string_view sender, std::string_view agent,
                    std::string_view conversation_id, std::string_view text) {
  std::string line = "← IN  stream=" + std::string(stream) + " from=" + std::string(sender);
  if (!agent.empty()) line += " agent=" + std::string(agent);
  line += " conv=" + short_id(conversation_id);
  log.write_line(line);
  log.write_line(preview_line(text));
}

void format_outbound(DevLog& log, std::string_view stream, std::string_view conversation_id, std::string_view text) {
  log.write_line("→ OUT stream=" + std::string(stream) + " conv=" + short_id(conversation_id));
  log.write_line(preview_line(text));
}

}  // namespace devlog

}  // namespace vexo::comm
