#pragma once
// DevLog: the plain-text trace of the cloud comms traffic for developers ("corvanet.log" in the data
// directory's "logs" folder), one line per connection event, join and message with a short preview of the
// text. It never reports an error and never holds up the traffic: failures to open or write are ignored.
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vexo::comm {

class DevLog {
 public:
  // Creates missing folders, then the file (mode 0600), emptying an existing one; null when it cannot be made.
  static std::shared_ptr<DevLog> open(const std::filesystem::path& path);

  // Writes "HH:MM:SS.mmm <text>" (UTC time of day) as one line and flushes it.
  void write_line(std::string_view text);
  // Writes "── <text>".
  void event(std::string_view text) { write_line("── " + std::string(text)); }

 private:
  explicit DevLog(std::ofstream out) : out_(std::move(out)) {}
  std::mutex mutex_;
  std::ofstream out_;
};

namespace devlog {

// The text on one line (line feeds become spaces), cut to 200 characters followed by "…".
std::string preview(std::string_view text);
// The preview line under a message: twelve spaces and the preview in double quotes.
std::string preview_line(std::string_view text);
// The first 8 characters of a conversation id (the whole id when shorter).
std::string short_id(std::string_view id);
// "← IN  stream=S from=F[ agent=A] conv=C" and the preview line.
void format_inbound(DevLog& log, std::string_view stream, std::string_view sender, std::string_view agent,
                    std::string_view conversation_id, std::string_view text);
// "→ OUT stream=S conv=C" and the preview line.
void format_outbound(DevLog& log, std::string_view stream, std::string_view conversation_id, std::string_view text);

}  // namespace devlog

}  // namespace vexo::comm
