#pragma once
// Command texts for the native shells, built from words so that no path can change the command: each word
// becomes exactly one argument of the shell's parse.
#include <string>
#include <string_view>
#include <vector>

namespace vexo::tools::execute {

// One word of a command: quoted, or written as it stands (fixed words such as "run").
struct CommandWord {
  std::string text;
  bool quoted = true;
};

// PowerShell: single quotes with inner quotes doubled (the typographic single quotes too, which PowerShell
// also reads as quotes); a quoted first word gets the call operator "& " in front.
std::string powershell_quote(std::string_view word);
std::string powershell_command(const std::vector<CommandWord>& words);

// POSIX sh: single quotes, each inner ' written as '\''.
std::string posix_quote(std::string_view word);
std::string posix_command(const std::vector<CommandWord>& words);

}  // namespace vexo::tools::execute
