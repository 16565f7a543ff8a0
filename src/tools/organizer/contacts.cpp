// The contacts resource: search, one contact's details, new contacts, contact folders.
#include "tools/organizer/script_text.hpp"
#include "tools/organizer/windows.hpp"

namespace vexo::tools::organizer::windows {

namespace {

// A `-like` pattern matching the text anywhere; its own wildcards keep their meaning.
std::string contacts_pattern(std::string_view text) { return "\"*" + shared::escape_ps(text) + "*\""; }

// Common start of the search, get and groups scripts; the text appended after it relies on
// `$contacts`.
std::string contacts_folder() {
  std::string script = outlook_script(true);
  script += "$contacts = $ns.GetDefaultFolder(10)\n";
  return script;
}

// Builds a loop over the whole contacts folder that compares the name and the first email address.
// PowerShell's -like ignores case, so the query "ann" becomes "*ann*" and also finds "Hannah".
Script contacts_search(const OrganizerInput& input) {
  if (input.query.empty()) return std::unexpected("'query' parameter required for search");
  const std::string pattern = contacts_pattern(input.query);
  std::string script = contacts_folder();
  script += "$out = \"\"\n";
  script += "foreach ($c in $contacts.Items) {\n";
  script += "    if ($c.FullName -like " + pattern + " -or $c.Email1Address -like " + pattern + ") {\n";
  // PowerShell keeps variables from one loop pass to the next, so `$phone` is cleared for each
  // contact; otherwise one without a number would show the previous contact's. The mobile number
  // is preferred over the business one.
  script += "        $phone = \"\"\n";
  script += "        if ($c.MobileTelephoneNumber) { $phone = $c.MobileTelephoneNumber }\n";
  script += "        elseif ($c.BusinessTelephoneNumber) { $phone = $c.BusinessTelephoneNumber }\n";
  script += "        $out += $c.FullName + \" | \" + $c.Email1Address + \" | \" + $phone + \"`n\"\n";
  script += "    }\n";
  script += "}\n";
  script += "if ($out -eq \"\") { $out = \"No contacts found\" }\n";
  script += "Write-Output $out\n";
  return script;
}

Script contacts_get(const OrganizerInput& input) {
  if (input.name.empty()) return std::unexpected("'name' parameter required for get");
  std::string script = contacts_folder();
  // Stays null when nothing matches, which is what the later `if ($match)` tests. The loop breaks
  // at the first hit, so with several matching names the first in folder order is shown.
  script += "$match = $null\n";
  script += "foreach ($c in $contacts.Items) { if ($c.FullName -like " + contacts_pattern(input.name) +
            ") { $match = $c; break } }\n";
  script += "if ($match) {\n";
  script += "    $out = \"Name: \" + $match.FullName + \"`n\"\n";
  // Pairs of Outlook property and printed label, in output order. Each becomes a guarded line, for
  // example `if ($match.Body) { $out += "Notes: " + $match.Body + ... }`, so empty properties
  // leave no bare label behind. A new detail needs only another pair.
  const std::pair<std::string_view, std::string_view> lines[] = {
      {"CompanyName", "Company: "},          {"Email1Address", "Email: "},
      {"Email2Address", "Email2: "},         {"BusinessTelephoneNumber", "Business Phone: "},
      {"MobileTelephoneNumber", "Mobile: "}, {"HomeTelephoneNumber", "Home Phone: "},
      {"BusinessAddress", "Address: "},      {"Body", "Notes: "}};
  for (const auto& [property, label] : lines) {
    const std::string value = "$match." + std::string(property);
    script += "    if (" + value + ") { $out += \"" + std::string(label) + "\" + " + value + " + \"`n\" }\n";
  }
  script += "    Write-Output $out\n";
  script += "} else {\n";
  script += "    Write-Output \"Contact not found\"\n";
  script += "}\n";
  return script;
}

Script contacts_create(const OrganizerInput& input) {
  if (input.name.empty()) return std::unexpected("'name' parameter required for create");
  // The name is split at its first space: "Mary Ann Smith" gives "Mary" and "Ann Smith". Without a
  // space, find returns npos and substr(0, npos) keeps the whole name as the first name.
  const auto space = input.name.find(' ');
  const std::string first = input.name.substr(0, space);
  // The npos test is needed because npos + 1 wraps to 0, and substr(0) would repeat the whole name
  // as the last name.
  const std::string last = space == std::string::npos ? std::string() : input.name.substr(space + 1);
  std::string script = outlook_script(false);
  script += "$c = $ol.CreateItem(2)\n";
  script += "$c.FirstName = " + ps_quoted(first) + "\n";
  script += "$c.LastName = " + ps_quoted(last) + "\n";
  // Optional properties are assigned only when given, so the new item otherwise keeps Outlook's
  // own defaults.
  if (!input.email.empty()) script += "$c.Email1Address = " + ps_quoted(input.email) + "\n";
  if (!input.phone.empty()) script += "$c.MobileTelephoneNumber = " + ps_quoted(input.phone) + "\n";
  if (!input.company.empty()) script += "$c.CompanyName = " + ps_quoted(input.company) + "\n";
  if (!input.notes.empty()) script += "$c.Body = " + ps_quoted(input.notes) + "\n";
  script += "$c.Save()\n";
  // FullName was never set by the script; it is read back from the item, so the answer shows the
  // name as Outlook put it together.
  script += "Write-Output (\"Contact created: \" + $c.FullName)\n";
  return script;
}

}  // namespace

// Picks the builder for the action and returns script text or an error without running anything.
// The "groups" action lists the folders directly inside the contacts folder with their item
// counts.
Script contacts_script(const OrganizerInput& input) {
  if (input.action == "search") return contacts_search(input);
  if (input.action == "get") return contacts_get(input);
  if (input.action == "create") return contacts_create(input);
  if (input.action == "groups") {
    std::string script = contacts_folder();
    script += "$out = \"\"\n";
    script += "foreach ($f in $contacts.Folders) { $out += $f.Name + \" (\" + $f.Items.Count + \" contacts)`n\" }\n";
    script += "if ($out -eq \"\") { $out = \"No contact folders\" }\n";
    script += "Write-Output $out\n";
    return script;
  }
  return std::unexpected("Unknown contacts action '" + input.action + "'. Use: search, get, create, groups");
}

ToolResult handle_contacts(const Organizer& organizer, const OrganizerInput& input, std::stop_token stop) {
  auto script = contacts_script(input);
  // A missing parameter or unknown action is answered here without starting PowerShell.
  if (!script) return ToolResult::error(std::move(script.error()));
  return shared::run_powershell(*organizer.runner, std::move(*script), std::move(stop));
}

}  // namespace vexo::tools::organizer::windows
