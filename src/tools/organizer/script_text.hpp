#pragma once
// The pieces every Outlook script starts with, and agent text as a PowerShell string literal.
#include <string>
#include <string_view>

#include "tools/organizer/shared.hpp"

namespace vexo::tools::organizer::windows {

// Every script stops at its first failing command: a failed Send() or Unregister-ScheduledTask must not be
// followed by a success line.
inline constexpr std::string_view kStrict = "$ErrorActionPreference = 'Stop'\n";
inline constexpr std::string_view kOutlook = "$ol = New-Object -ComObject Outlook.Application\n";
inline constexpr std::string_view kMapi = "$ns = $ol.GetNamespace(\"MAPI\")\n";

// Agent text as a double-quoted literal.
inline std::string ps_quoted(std::string_view text) { return "\"" + shared::escape_ps(text) + "\""; }

// The start of every Outlook script, with the MAPI namespace when folders are needed.
inline std::string outlook_script(bool with_namespace) {
  std::string script(kStrict);
  script += kOutlook;
  if (with_namespace) script += kMapi;
  return script;
}

}  // namespace vexo::tools::organizer::windows
