// The mail resource: accounts, unread count, reading and searching a folder, sending.
#include <algorithm>

#include "common/text.hpp"
#include "tools/organizer/script_text.hpp"
#include "tools/organizer/windows.hpp"

namespace vexo::tools::organizer::windows {

namespace {

// Turns the caller's optional count into a loop bound the script can use: an absent limit takes
// the action's fallback, then the result is held to 1 through 50. A limit of 0 or -5 becomes 1,
// 500 becomes 50, and none at all stays 10 for read and 20 for search.
std::int64_t mail_limit(const std::optional<std::int64_t>& limit, std::int64_t fallback) {
  return std::clamp<std::int64_t>(limit.value_or(fallback), 1, 50);
}

// Separates an Outlook folder number from a folder name. Only text that passes goes into the
// script unquoted, so nothing but ASCII digits may pass; the empty check is needed because all_of
// is true on an empty range.
bool mail_all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Outlook's own single-quoted DASL literal knows only the ASCII quote.
std::string mail_dasl_literal(std::string_view text) {
  // O'Brien becomes O''Brien. The PowerShell escape applied afterwards leaves single quotes alone,
  // so without this step the quote would end the LIKE pattern early.
  std::string out(text);
  common::text::replace_all(out, "'", "''");
  return out;
}

std::string mail_join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    // The separator depends on what has been written so far, not on the position: {"a", "b"} gives
    // "a;b", and an empty first entry adds no leading semicolon.
    if (!out.empty()) out += ";";
    out += part;
  }
  return out;
}

std::string mail_read(const OrganizerInput& input) {
  std::string script = outlook_script(true);
  const std::string folder = mailbox_folder(input.mailbox);
  // mailbox_folder answers either a default-folder number or the name as typed, and the two need
  // different lookups.
  if (mail_all_digits(folder)) {
    script += "$folder = $ns.GetDefaultFolder(" + folder + ")\n";
  } else {
    // A named folder is looked for among the siblings of the inbox, one level deep and without
    // regard to case. When none has that name, the inbox itself is read instead of failing.
    script += "$inbox = $ns.GetDefaultFolder(6)\n";
    script += "$folder = $inbox.Parent.Folders | Where-Object { $_.Name -eq " + ps_quoted(folder) +
              " } | Select-Object -First 1\n";
    script += "if (-not $folder) { $folder = $inbox }\n";
  }
  // The collection is kept in a variable because Outlook hands out a new one at each read of
  // Items; sorting one and reading another would lose the order. The $true sorts newest first, so
  // the limit keeps the latest messages.
  script += "$items = $folder.Items\n";
  script += "$items.Sort(\"[ReceivedTime]\", $true)\n";
  script += "$count = [Math]::Min(" + std::to_string(mail_limit(input.limit, 10)) + ", $items.Count)\n";
  script += "$out = \"\"\n";
  // Outlook collections count from 1, hence the start at 1 and the inclusive end.
  script += "for ($i = 1; $i -le $count; $i++) {\n";
  script += "    $m = $items.Item($i)\n";
  script +=
      "    $out += \"From: \" + $m.SenderName + \" | Subject: \" + $m.Subject + \" | Date: \" + "
      "$m.ReceivedTime.ToString(\"yyyy-MM-dd HH:mm\") + \"`n---`n\"\n";
  script += "}\n";
  script += "if ($out -eq \"\") { $out = \"No messages\" }\n";
  script += "Write-Output $out\n";
  return script;
}

Script mail_send(const OrganizerInput& input) {
  // Recipients and subject are checked before any script text exists, so a refused call starts no
  // PowerShell. Body and cc may be empty.
  if (input.to.empty()) return std::unexpected("'to' parameter required for send");
  if (input.subject.empty()) return std::unexpected("'subject' parameter required for send");
  // A new item comes straight from the application object, so no MAPI namespace is opened.
  std::string script = outlook_script(false);
  script += "$mail = $ol.CreateItem(0)\n";
  script += "$mail.To = " + ps_quoted(mail_join(input.to)) + "\n";
  script += "$mail.Subject = " + ps_quoted(input.subject) + "\n";
  script += "$mail.Body = " + ps_quoted(input.body) + "\n";
  if (!input.cc.empty()) script += "$mail.CC = " + ps_quoted(mail_join(input.cc)) + "\n";
  script += "$mail.Send()\n";
  script += "Write-Output \"Email sent\"\n";
  return script;
}

Script mail_search(const OrganizerInput& input) {
  // An empty query would leave the patterns as '%%', which no longer narrow the search.
  if (input.query.empty()) return std::unexpected("'query' parameter required for search");
  // The text sits in two nested literals and is escaped from the inside out: first for the DASL
  // string, then for the PowerShell string around it. O'Brien $5 becomes O''Brien `$5.
  const std::string query = shared::escape_ps(mail_dasl_literal(input.query));
  std::string script = outlook_script(true);
  script += "$inbox = $ns.GetDefaultFolder(6)\n";
  // Each doubled double quote is one literal quote inside the PowerShell string, so Outlook
  // receives the property names in plain double quotes. A hit in either subject or body text is
  // enough.
  script += "$filter = \"@SQL=\"\"urn:schemas:httpmail:subject\"\" LIKE '%" + query +
            "%' OR \"\"urn:schemas:httpmail:textdescription\"\" LIKE '%" + query + "%'\"\n";
  script += "$items = $inbox.Items.Restrict($filter)\n";
  script += "$items.Sort(\"[ReceivedTime]\", $true)\n";
  script += "$count = [Math]::Min(" + std::to_string(mail_limit(input.limit, 20)) + ", $items.Count)\n";
  script += "$out = \"\"\n";
  script += "for ($i = 1; $i -le $count; $i++) {\n";
  script += "    $m = $items.Item($i)\n";
  script +=
      "    $out += $m.ReceivedTime.ToString(\"yyyy-MM-dd HH:mm\") + \" | From: \" + $m.SenderName + \" | Subject: \" + "
      "$m.Subject + \"`n\"\n";
  script += "}\n";
  script += "if ($out -eq \"\") { $out = \"No messages found\" }\n";
  script += "Write-Output $out\n";
  return script;
}

}  // namespace

// Known names are compared in lower case and answered as Outlook default-folder numbers, so "Sent
// Items" gives "5". Anything else comes back in its original spelling for mail_read to look up by
// name, and a number such as "6" passes through unchanged.
std::string mailbox_folder(std::string_view mailbox) {
  const std::string lower = common::text::to_lower(mailbox);
  if (lower.empty() || lower == "inbox") return "6";
  if (lower == "sent" || lower == "sent items" || lower == "sentitems") return "5";
  if (lower == "drafts") return "16";
  if (lower == "deleted" || lower == "trash") return "3";
  if (lower == "outbox") return "4";
  return std::string(mailbox);
}

// Only builds text or an error and runs nothing, so each action's script can be examined without
// Outlook.
Script mail_script(const OrganizerInput& input) {
  if (input.action == "accounts") {
    std::string script = outlook_script(true);
    script += "$out = \"\"\n";
    script += "for ($i = 1; $i -le $ns.Accounts.Count; $i++) {\n";
    script += "    $a = $ns.Accounts.Item($i)\n";
    script += "    $out += $a.DisplayName + \" <\" + $a.SmtpAddress + \">`n\"\n";
    script += "}\n";
    script += "if ($out -eq \"\") { $out = \"No email accounts configured in Outlook\" }\n";
    script += "Write-Output $out\n";
    return script;
  }
  if (input.action == "unread") {
    std::string script = outlook_script(true);
    script += "$inbox = $ns.GetDefaultFolder(6)\n";
    script += "Write-Output $inbox.UnReadItemCount\n";
    return script;
  }
  if (input.action == "read") return mail_read(input);
  if (input.action == "send") return mail_send(input);
  if (input.action == "search") return mail_search(input);
  return std::unexpected("Unknown mail action '" + input.action + "'. Use: accounts, unread, read, send, search");
}

// A refused action ends here with its message; otherwise the script is moved on to the shared
// runner, whose exit code decides between success and error.
ToolResult handle_mail(const Organizer& organizer, const OrganizerInput& input, std::stop_token stop) {
  auto script = mail_script(input);
  if (!script) return ToolResult::error(std::move(script.error()));
  return shared::run_powershell(*organizer.runner, std::move(*script), std::move(stop));
}

}  // namespace vexo::tools::organizer::windows
