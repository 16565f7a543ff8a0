/*
 * Filters log records by level and target, formats them as one line and hands them to spdlog on
 * standard error. A single process-wide logger holds the filter, the sink and the registered
 * captures behind a reader-writer lock: writing and level checks share it, while reconfiguring and
 * adding or removing a capture take it exclusively. Spans live in a per-thread stack that needs no
 * lock and are put in front of each line.
 */
#include "common/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace vexo::common::log {

namespace {

struct Directive {
  std::string target;  // empty: the default level
  Level level;
};

// Declared ahead because the Logger constructor needs it.
std::shared_ptr<spdlog::logger> make_sink();

struct Logger {
  Logger() : sink(make_sink()) {}
  std::shared_mutex mutex;
  // The first entry is the default level and must exist, since threshold() reads front()
  // unchecked.
  std::vector<Directive> directives{{"", Level::Info}};
  std::shared_ptr<spdlog::logger> sink;
  // Not owned: each Capture adds itself on construction and removes itself on destruction.
  std::vector<Capture*> captures;
};

// Built on first use, so logging works with the "info" default even if configure() was not called.
Logger& logger() {
  static Logger instance;
  return instance;
}

// Ignores case; an unknown word gives none, which makes parse_filter() skip that part.
std::optional<Level> parse_level(std::string_view text) {
  std::string lower;
  for (const char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "error") return Level::Error;
  return std::nullopt;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// "vexo_db=debug,warn" gives the default entry at Warn followed by vexo_db at Debug. If several
// bare levels are given, the last readable one wins.
std::vector<Directive> parse_filter(std::string_view filter) {
  std::vector<Directive> out{{"", Level::Info}};
  std::size_t start = 0;
  // The <= admits start equal to the size, as after a trailing comma; substr() then yields an
  // empty part, which is skipped.
  while (start <= filter.size()) {
    const auto comma = filter.find(',', start);
    const auto part = trim_ascii(filter.substr(start, comma == std::string_view::npos ? filter.npos : comma - start));
    if (!part.empty()) {
      const auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        if (const auto level = parse_level(part)) out[0].level = *level;
      } else if (const auto level = parse_level(trim_ascii(part.substr(eq + 1)))) {
        out.push_back({std::string(trim_ascii(part.substr(0, eq))), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// A directive for "vexo_db" covers "vexo_db" and "vexo_db::pool", not "vexo_dbx".
bool covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// The longest covering directive wins whatever its place in the list; between two of equal length
// the strict comparison keeps the earlier one.
Level threshold(const std::vector<Directive>& directives, std::string_view target) {
  Level level = directives.front().level;
  std::size_t best = 0;
  for (const auto& d : directives) {
    if (!d.target.empty() && d.target.size() > best && covers(d.target, target)) {
      best = d.target.size();
      level = d.level;
    }
  }
  return level;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

std::shared_ptr<spdlog::logger> make_sink() {
  // NO_COLOR counts as soon as it is set, even to an empty value.
  const bool colour = std::getenv("NO_COLOR") == nullptr && isatty(STDERR_FILENO) != 0;
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(colour ? spdlog::color_mode::automatic
                                                                           : spdlog::color_mode::never);
  auto out = std::make_shared<spdlog::logger>("vexo", sink);
  out->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%v%$", spdlog::pattern_time_type::utc);
  // Lets everything through, because write() has already applied the filter; spdlog's own default
  // level would drop trace and debug.
  out->set_level(spdlog::level::trace);
  return out;
}

// The spans entered on this thread, outermost first.
thread_local std::vector<SpanInfo> t_spans;

// Field values with spaces or quotes are quoted so that a line splits back into key=value pairs.
std::string format_value(const std::string& value) {
  // An empty value is quoted as well, so it shows as key="" and not as a bare key=.
  const bool plain = !value.empty() && value.find_first_of(" \t\r\n\"=") == std::string::npos;
  if (plain) return value;
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    // A line break is written as \n to keep the record on one line.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// "http{method=GET uri=/x}:" for each entered span, the way the line names the work it belongs to.
void append_spans(std::string& line) {
  for (const auto& span : t_spans) {
    line.append(span.name).append("{");
    for (std::size_t i = 0; i < span.fields.size(); ++i) {
      if (i > 0) line.append(" ");
      line.append(span.fields[i].key).append("=").append(format_value(span.fields[i].value));
    }
    line.append("}: ");
  }
}

}  // namespace

SpanGuard::SpanGuard(SpanInfo span) { t_spans.push_back(std::move(span)); }

// Pops the innermost span without checking whose it is, so guards must end in reverse order of
// creation and on the thread that made them.
SpanGuard::~SpanGuard() { t_spans.pop_back(); }

void configure(std::string_view filter) {
  auto& l = logger();
  // Parsing and building the sink happen before the lock is taken, so writers are held up only for
  // the two moves.
  auto directives = parse_filter(filter);
  auto sink = make_sink();
  std::unique_lock lock(l.mutex);
  l.directives = std::move(directives);
  l.sink = std::move(sink);
}

void init_from_env() {
  const char* filter = std::getenv("VEXO_LOG");
  configure(filter != nullptr ? filter : "info");
}

bool enabled(Level level, std::string_view target) {
  auto& l = logger();
  std::shared_lock lock(l.mutex);
  // Relies on Level being declared from least to most severe. An active capture makes the answer
  // true at once, as it receives records below the threshold too.
  return !l.captures.empty() || level >= threshold(l.directives, target);
}

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  auto& l = logger();
  std::shared_ptr<spdlog::logger> sink;
  {
    // Captures are fed under the shared lock: a capture's destructor takes the lock exclusively, so it waits
    // for every write that may still reach it.
    std::shared_lock lock(l.mutex);
    if (!l.captures.empty()) {
      const Record record{level, std::string(target), std::string(message), std::vector<Field>(fields), t_spans};
      for (auto* capture : l.captures) capture->add(record);
    }
    // Copying the pointer keeps the sink alive after the lock is released, so output runs unlocked
    // even if configure() swaps the sink meanwhile.
    if (level >= threshold(l.directives, target)) sink = l.sink;
  }
  if (!sink) return;
  std::string line;
  line.reserve(target.size() + message.size() + 32);
  const auto name = level_name(level);
  // Pads the level to six columns: INFO gets two spaces, ERROR one. A name longer than six
  // characters would wrap the unsigned subtraction.
  line.append(name).append(6 - name.size(), ' ');
  append_spans(line);
  line.append(target).append(": ").append(message);
  for (const auto& field : fields) line.append(" ").append(field.key).append("=").append(format_value(field.value));
  // The line is passed as an argument, not as the format string, so braces in messages or spans
  // are printed as they are.
  sink->log(to_spdlog(level), "{}", line);
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

// Needs its own mutex because writers hold the logger's lock only shared and may call add() at the
// same time.
struct Capture::State {
  mutable std::mutex mutex;
  std::vector<Record> records;
};

// The state is created before the capture is registered, since another thread may call add() as
// soon as the lock is released.
Capture::Capture() : state_(new State) {
  auto& l = logger();
  std::unique_lock lock(l.mutex);
  l.captures.push_back(this);
}

Capture::~Capture() {
  {
    auto& l = logger();
    std::unique_lock lock(l.mutex);
    std::erase(l.captures, this);
  }
  delete state_;
}

void Capture::add(const Record& record) {
  std::lock_guard lock(state_->mutex);
  state_->records.push_back(record);
}

// Returns a copy, so the caller can go through it while other threads keep logging.
std::vector<Record> Capture::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

// Looks for a case-sensitive substring of the message alone; target, fields and spans are not
// searched.
bool Capture::contains(Level level, std::string_view text) const {
  std::lock_guard lock(state_->mutex);
  return std::any_of(state_->records.begin(), state_->records.end(),
                     [&](const Record& r) { return r.level == level && r.message.find(text) != std::string::npos; });
}

}  // namespace vexo::common::log
