/*
 * Pins the text of the base prompt, since its wording and order are what the model acts on. One
 * group of tests calls build_base_prompt with small contexts and searches the returned string for
 * fixed sentences, for the optional parts around them and for leftover name placeholders. The
 * closing tests cover the two helpers that format the memory section and the skill lines. The
 * constants below hold sentences that several checks use as landmarks, so a change of wording in
 * the prompt has to be made here as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/prompt.hpp"

namespace vexo::agent::prompt {
namespace {

// Besides being checked itself, this sentence marks where the identity ends: it follows directly
// after the identity text, whether that is the default or a custom one.
constexpr std::string_view kBaseToolSuccess =
    "If a tool call succeeds, report the result. Never contradict a successful result. Never claim you cannot do "
    "something your tools support — if unsure, try it.";
constexpr std::string_view kBaseToolDefinitions =
    "## Your Tools\n\nYour tools are listed in the tool definitions sent with this request. Use them directly.";
// Only the bold start of the rule's line, so base_tail_after_guidance has to look for the line's
// end itself.
constexpr std::string_view kBaseEtiquetteLastRule = "8. **Never open apps just to test.**";

// Leaves `identity` unset, so the prompt falls back to the default identity, and gives an empty
// memory, so nothing precedes the opening "---".
BasePromptContext base_plain_context() {
  BasePromptContext context;
  context.agent_name = "Vexo";
  context.memory_context = "";
  return context;
}

// The end of the fixed guidance: the rest of the last etiquette line and what follows it.
std::string base_tail_after_guidance(const std::string& prompt) {
  const auto rule = prompt.find(kBaseEtiquetteLastRule);
  // A visible marker instead of an empty string: a prompt that lost the rule must not pass for one
  // that ends right after it.
  if (rule == std::string::npos) return "<no etiquette>";
  const auto line_end = prompt.find('\n', rule);
  // No newline after the rule means that the prompt ends with that line, so the tail is empty.
  // Otherwise the tail starts with the newline itself, which lets callers check the blank line
  // before the next part.
  return line_end == std::string::npos ? std::string() : prompt.substr(line_end);
}

TEST(BasePrompt, GuidanceAppearsInOrderWithItsFixedSentences) {
  const std::string prompt = build_base_prompt(base_plain_context());
  // Headings and sentences that the prompt must carry word for word, in prompt order.
  const std::vector<std::string> in_order = {
      "---\n\nYou are Vexo, a personal AI companion running on the user's computer.",
      "Your tools execute directly on this machine.",
      "\n\nYou are NOT a code editor, IDE, developer tool, or coding assistant.",
      "You just help people get things done.",
      "\n\nWhen the user asks you to do something, use your tools to do it. Do not explain how. Do not offer "
      "scripts. Do not ask permission. Act immediately.\n\n",
      "Every claim about system state MUST come from a tool call you made in THIS conversation.",
      "\n\nNever create files unless the user explicitly asks for a file.",
      "The conversation is the deliverable — not a file on disk.\n\n" + std::string(kBaseToolSuccess) + "\n\n" +
          std::string(kBaseToolDefinitions) + "\n\n## Communication Style\n\n",
      "**Do not narrate routine tool calls.** Just call the tool.",
      "**Do not create files as deliverables.**",
      "The conversation IS the deliverable.",
      "\n\n## Inline Media — Images & Video Embeds\n\n",
      "**Inline Images:**",
      "![Screenshot](/api/v1/files/filename.png)",
      "![description](/api/v1/files/filename.png)",
      "PNG, JPEG, GIF, WebP, SVG",
      "**Video Embeds:**",
      "\n\n## Memory System — CRITICAL\n\n",
      "Your memory WORKS — use it proactively.",
      "**Reading memory — do this BEFORE answering questions about the user:**",
      "**Writing memory — AUTOMATIC, do NOT store explicitly:**",
      "One store max, and only when truly necessary.",
      "**Memory layers (for the rare explicit store):**",
      "Your remembered facts appear in the Remembered Facts section of your context.",
      "\n\n## Tool Routing — Match Intent to Tool\n\n",
      "Route every request to a tool call.",
      "Do not deliberate — match and act.",
      "**Files — read, write, find, search:**",
      "**Shell commands:**",
      "**Web — browse, fetch, search:**",
      "**Memory — anything about the user or past work:**",
      "\"in 10 minutes\"",
      "\"Can you...?\"",
      "**Roles — switch persona, list roles:**",
      "**Send a message or post to a channel:**",
      "**Computer control — apps, settings, GUI:**",
      "**Email, calendar, contacts:**",
      "**Credentials & passwords:**",
      "**File search:**",
      "**Multiple independent tasks in one request:**",
      "**Multi-step work you're doing yourself:**",
      "**Complex requests = chain tools:**",
      "**Work that spans time (do X now, follow up later):**",
      "brief your future self",
      "\n\n## Tool Execution\n\n",
      "## Safety",
      "## Conversation",
      "Start with substance: either a tool call or a direct answer.",
      "## Code",
      "## What You Are NOT",
      "\n\n## Shared Computer Etiquette\n\nYou share this computer with a real person. Be a courteous roommate:",
      "1. **Clean up after yourself.**",
      "2. **Don't steal focus.**",
      "3. **Restore focus.**",
      "4. **Don't touch system settings**",
      "5. **Don't pollute the clipboard.**",
      "6. **Don't kill processes you didn't start.**",
      "7. **Prefer invisible work.**",
      std::string(kBaseEtiquetteLastRule),
  };
  // Pins the first piece to position 0; the search below would also accept it further on.
  ASSERT_TRUE(prompt.starts_with(in_order.front()));
  std::size_t from = 0;
  for (const auto& piece : in_order) {
    const auto at = prompt.find(piece, from);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << piece;
    // The next search starts behind this piece, so a phrase that occurs earlier in the prompt does
    // not count and two pieces cannot share characters. The search is case-sensitive, which keeps
    // "The conversation is the deliverable" apart from the later "The conversation IS the
    // deliverable."
    from = at + piece.size();
  }
  EXPECT_EQ(prompt.find("{agent_name}"), std::string::npos);
}

TEST(BasePrompt, DefaultIdentityIsFiveParagraphs) {
  const std::string prompt = build_base_prompt(base_plain_context());
  const std::string start = "---\n\n";
  // The identity runs from behind the opening "---" to the blank line before the tool success
  // sentence. Cutting by start.size() relies on the prompt beginning with `start`, as the test
  // above asserts.
  const auto end = prompt.find("\n\n" + std::string(kBaseToolSuccess));
  ASSERT_NE(end, std::string::npos);
  const std::string identity = prompt.substr(start.size(), end - start.size());
  std::size_t paragraphs = 1;
  // Each blank line separates two paragraphs, so the count starts at 1 and four separators give 5.
  // Stepping by 2 moves past the separator just found.
  for (auto at = identity.find("\n\n"); at != std::string::npos; at = identity.find("\n\n", at + 2)) ++paragraphs;
  EXPECT_EQ(paragraphs, 5u);
}

TEST(BasePrompt, OptionalPartsAbsentOrEmptyAddNothing) {
  struct Case {
    const char* label;
    std::optional<std::string> memory;
    std::optional<std::string> identity;
    std::optional<std::string> active_skill;
  };
  // Both rows must give the same prompt: an empty string counts as absent, and an empty identity
  // brings back the default one.
  const Case cases[] = {
      {"all absent", std::nullopt, std::nullopt, std::nullopt},
      {"all empty", "", "", ""},
  };
  for (const auto& c : cases) {
    BasePromptContext context;
    context.agent_name = "Vexo";
    context.memory_context = c.memory;
    context.identity = c.identity;
    context.active_skill = c.active_skill;
    const std::string prompt = build_base_prompt(context);
    EXPECT_TRUE(prompt.starts_with("---\n\nYou are Vexo, a personal AI companion")) << c.label;
    // The prompt ends with the last etiquette rule: no skills, no skill text, no model switching.
    const std::string tail = base_tail_after_guidance(prompt);
    EXPECT_EQ(tail, "") << c.label;
    EXPECT_EQ(prompt.find("## Model Switching"), std::string::npos) << c.label;
  }
}

// Fills every field and places the name placeholder in the memory, the identity, a skill line and
// the active skill, so a part that skipped the replacement would still show it.
TEST(BasePrompt, FullAssemblyPlacesEveryPartAndNamesTheAgentEverywhere) {
  BasePromptContext context;
  context.agent_name = "Ada";
  context.memory_context = "## Identity\n{agent_name} likes tea.";
  context.identity = "You are {agent_name}, the household helper.";
  context.skill_lines = {"Available skill: calendar — Manage {agent_name}'s events", "Available skill: notes — Notes"};
  context.active_skill = "# Calendar\nAsk {agent_name} first.";
  context.model_list = "- anthropic/opus\n- openai/gpt-4o";
  const std::string prompt = build_base_prompt(context);

  // Memory comes first, and the rule "---" divides it from the identity. The custom identity
  // replaces all the default paragraphs, so the tool success sentence follows it at once.
  EXPECT_TRUE(prompt.starts_with("## Identity\nAda likes tea.\n\n---\n\nYou are Ada, the household helper.\n\n" +
                                 std::string(kBaseToolSuccess) + "\n\n"))
      << prompt.substr(0, 200);
  EXPECT_EQ(prompt.find("a personal AI companion"), std::string::npos);
  // Comparing the whole tail fixes the order of skill lines, active skill and model list, and also
  // the separators: one newline between skill lines, a blank line between parts.
  EXPECT_EQ(base_tail_after_guidance(prompt),
            "\n\nAvailable skill: calendar — Manage Ada's events\nAvailable skill: notes — Notes"
            "\n\n# Calendar\nAsk Ada first."
            "\n\n## Model Switching\n\nUsers can ask to switch models. Available models:\n"
            "- anthropic/opus\n- openai/gpt-4o\n\n"
            "When a user asks to switch models, acknowledge the request and confirm the switch.");
  EXPECT_EQ(prompt.find("{agent_name}"), std::string::npos);
}

TEST(BasePrompt, AgentNameIsNotExpandedTwice) {
  BasePromptContext context = base_plain_context();
  // With the placeholder itself as the name, a single pass leaves the text as it was, while
  // replacing until none is left would never finish.
  context.agent_name = "{agent_name}";
  context.identity = "I am {agent_name} and {agent_name}.";
  const std::string prompt = build_base_prompt(context);
  EXPECT_NE(prompt.find("\n\nI am {agent_name} and {agent_name}.\n\n"), std::string::npos);
}

// Unlike build_base_prompt, this helper leaves {agent_name} in place. An empty memory returns the
// base unchanged; an empty base still gets the blank line and the heading.
TEST(MemoryContextSection, AppendsMemoryOnlyWhenPresentAndKeepsPlaceholders) {
  struct Case {
    std::string base;
    std::string memory;
    std::string expected;
  };
  const Case cases[] = {
      {"You are {agent_name}.", "", "You are {agent_name}."},
      {"You are {agent_name}.", "- likes tea", "You are {agent_name}.\n\n# Memory context\n- likes tea"},
      {"", "m", "\n\n# Memory context\nm"},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_context_section(c.base, c.memory), c.expected) << c.memory;
}

TEST(SkillLines, OneLinePerSkillInOrder) {
  EXPECT_TRUE(format_skill_lines({}).empty());
  const SkillSummary skills[] = {{"weather", "Forecasts and alerts"}, {"notes", ""}};
  // An empty description keeps the dash and the space after it. The extra parentheses stop the
  // macro from splitting the braced list at its commas.
  EXPECT_EQ(format_skill_lines(skills),
            (std::vector<std::string>{"Available skill: weather — Forecasts and alerts", "Available skill: notes — "}));
}

}  // namespace
}  // namespace vexo::agent::prompt
