#pragma once
// Structured logging: every record has a level, a target (the module path, e.g. "vexo_config::defaults"),
// a message and named fields. Records go to spdlog on standard error and to any active Capture (tests).
// Never pass a secret (token, key, password) as a message or field.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::common::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// One named field; numbers and booleans are written in their usual text form.
struct Field {
  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const std::string& v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v) {}
  Field(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  Field(std::string_view k, std::int64_t v) : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, std::uint64_t v) : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, int v) : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, unsigned v) : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, double v) : key(k), value(std::to_string(v)) {}
  std::string key;
  std::string value;
};

// A span: the unit of work (such as one HTTP request) that records written inside it belong to.
struct SpanInfo {
  std::string name;  // e.g. "http"
  std::vector<Field> fields;
};

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  std::vector<SpanInfo> spans;  // the spans entered on the writing thread, outermost first
};

// Enters a span on this thread for the guard's lifetime: every record written on the thread meanwhile carries
// it, so a handler's line can be tied to its request. Work handed to another thread does not inherit it.
class SpanGuard {
 public:
  explicit SpanGuard(SpanInfo span);
  ~SpanGuard();
  SpanGuard(const SpanGuard&) = delete;
  SpanGuard& operator=(const SpanGuard&) = delete;
};

// Sets the filter from a directive list such as "info" or "vexo_db=debug,warn": a bare level is the
// default, "target=level" applies to that target and every target below it (longest prefix wins).
// An empty or unreadable list means "info". Colours are off when NO_COLOR is set or stderr is no terminal.
void configure(std::string_view filter);
// configure() from the VEXO_LOG environment variable (default "info").
void init_from_env();

// True when a record of this level and target would be written anywhere.
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

std::string_view level_name(Level level);

// While alive, receives every record regardless of the filter (for tests). Captures may nest.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // True when some record has this level and its message contains the text.
  bool contains(Level level, std::string_view text) const;

  void add(const Record& record);

 private:
  struct State;
  State* state_;
};

}  // namespace vexo::common::log

#define VLOG_TRACE(target, message, ...) \
  ::vexo::common::log::write(::vexo::common::log::Level::Trace, target, message, ##__VA_ARGS__)
#define VLOG_DEBUG(target, message, ...) \
  ::vexo::common::log::write(::vexo::common::log::Level::Debug, target, message, ##__VA_ARGS__)
#define VLOG_INFO(target, message, ...) \
  ::vexo::common::log::write(::vexo::common::log::Level::Info, target, message, ##__VA_ARGS__)
#define VLOG_WARN(target, message, ...) \
  ::vexo::common::log::write(::vexo::common::log::Level::Warn, target, message, ##__VA_ARGS__)
#define VLOG_ERROR(target, message, ...) \
  ::vexo::common::log::write(::vexo::common::log::Level::Error, target, message, ##__VA_ARGS__)
