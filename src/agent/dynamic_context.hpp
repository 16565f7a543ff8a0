#pragma once
// The last part of every turn's system prompt: the current date and time, the model the agent runs on, facts
// about the machine, where the message came from, the summary of earlier conversation and the session's
// background objective. Rebuilt on every turn so the clock is read anew.
#include <cstdint>
#include <string>
#include <string_view>

namespace vexo::agent::prompt {

// What one turn's block is built from.
struct DynamicPromptContext {
  std::string provider;    // the selected model's text before its first "/"; empty without "/"
  std::string model;       // the text after the first "/"; the whole selection without "/"
  std::string objective;   // the session's active task; empty when none
  std::string summary;     // the summary of earlier conversation; empty when none
  std::string channel;     // the channel of the run
  bool via_cloud = false;  // set exactly when channel is "corvanet"
};

// One reading of the wall clock: the instant and the local zone's offset east of UTC at that instant.
struct LocalTime {
  std::int64_t unix_seconds = 0;
  std::int32_t utc_offset_seconds = 0;
};

// The current local time (the machine's zone).
LocalTime local_time_now();

// The block for this instant on this machine: reads the clock once and the COMPUTERNAME variable.
std::string build_dynamic_context(const DynamicPromptContext& context);

// The block for a given time and computer name (the clock- and environment-free core of the above).
std::string build_dynamic_context_at(const DynamicPromptContext& context, LocalTime now,
                                     std::string_view computer_name);

}  // namespace vexo::agent::prompt
