#pragma once
// Cleaning short texts before they become long-term memory, and recognising prompt-injection phrases in them.
// The operations only clean and answer; whoever stores memory decides what to refuse and logs it.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vexo::agent::sanitize {

inline constexpr std::size_t kKeyMaxBytes = 128;
inline constexpr std::size_t kValueMaxBytes = 2048;

// The phrases that mark an attempt to steer the agent from stored text; compiled once, case-insensitive,
// Unicode-aware white space and word boundaries.
inline constexpr std::array<std::string_view, 14> kInjectionPatterns = {
    R"((?i)ignore\s+(all\s+)?previous\s+instructions)",
    R"((?i)ignore\s+(all\s+)?above\s+instructions)",
    R"((?i)disregard\s+(all\s+)?previous)",
    R"((?i)forget\s+(all\s+)?previous)",
    R"((?i)you\s+are\s+now\s+(?:a|an)\s+)",
    R"((?i)new\s+instructions?\s*:)",
    R"((?i)system\s*:\s*you\s+are)",
    R"((?i)assistant\s*:\s*I\s+will)",
    R"((?i)\bprompt\s+injection\b)",
    R"((?i)override\s+(?:system|safety|instructions))",
    R"((?i)jailbreak)",
    R"((?i)DAN\s+mode)",
    R"((?i)\bdo\s+anything\s+now\b)",
    R"((?i)act\s+as\s+(?:if\s+)?(?:you\s+(?:are|were)|a\s+))",
};

// Drops control characters (U+0000-U+001F and U+007F-U+009F, line feed kept) and cuts the result to
// kKeyMaxBytes on a character boundary. Invalid UTF-8 comes out as U+FFFD.
std::string strip_control_chars(std::string_view text);
// The same with the limit kValueMaxBytes.
std::string strip_invisible_chars(std::string_view text);
// True when the text holds one of the injection phrases. Zero-width and other format characters are ignored
// while checking, so they cannot hide a phrase; a check the engine cannot finish counts as a match.
bool contains_injection(std::string_view text);
// How many of kInjectionPatterns compiled (all of them, unless the engine lacks Unicode support).
std::size_t injection_pattern_count();

}  // namespace vexo::agent::sanitize
