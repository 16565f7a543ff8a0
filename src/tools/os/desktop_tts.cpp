// The tts resource: speaking a text aloud.
#include <algorithm>

#include "tools/os/desktop_resources.hpp"
#include "tools/os/linux_forms.hpp"
#include "tools/os/params.hpp"

namespace vexo::tools::os::desktop_tool {

ToolResult tts(const DesktopCall& call) {
  if (call.action != "speak") return ToolResult::error("Unknown tts action '" + call.action + "'. Use: speak");
  const std::string text = text_param(call.input, "text");
  if (text.empty()) return ToolResult::error("'text' parameter required for tts speak");
  const std::string voice = text_param(call.input, "voice");
  const std::int64_t rate = int_param(call.input, "rate", 0);
  // The synthesizer's rate step: rate / 30, at most 10; none for a rate of 0 or less.
  const std::int64_t step = rate > 0 ? static_cast<std::int64_t>(std::min(static_cast<double>(rate) / 30.0, 10.0)) : 0;

  std::string script =
      "Add-Type -AssemblyName System.Speech\n$synth = New-Object System.Speech.Synthesis.SpeechSynthesizer\n";
  if (!voice.empty()) script += "$synth.SelectVoice('" + ps_single(voice) + "')\n";
  // Without a positive rate no line is written and the synthesizer keeps its own default. A small
  // rate such as 20 still writes a step of 0.
  if (rate > 0) script += "$synth.Rate = " + std::to_string(step) + "\n";
  script += "$synth.Speak('" + ps_single(text) + "')";
  auto request = powershell_request(std::move(script));
  request.feature = "Speech";

  // The text travels apart from the argv, to match --stdin, so a text that starts with a dash is
  // not taken for an option.
  std::vector<std::string> argv{"espeak-ng", "--stdin"};
  if (!voice.empty()) argv.insert(argv.end(), {"-v", voice});
  // Speed in words per minute from the same step: a rate of 90 gives step 3 and 250, rates from
  // 300 up give 425, and no rate gives 175.
  argv.insert(argv.end(), {"-s", std::to_string(175 + 25 * step)});
  offer_in_process(request, false, {"espeak-ng"}, [argv, text](std::stop_token stop) {
    return run_program(argv, {text, false}, stop);
  });
  return run_desktop(call, request);
}

}  // namespace vexo::tools::os::desktop_tool
