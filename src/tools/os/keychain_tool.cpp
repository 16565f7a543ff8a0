/*
 * Turns each keychain action into a request that carries a cmdkey command and, where the secret
 * store is supported, an in-process form that works on the store instead. handle checks an
 * action's required parameters before it builds the request, so an incomplete call never reaches
 * the runner. get, add and delete leave the run to run_command, while find runs a full listing
 * itself and filters its lines. The in-process forms answer with a ScriptOutcome as a program
 * would, with exit code 0 or 1.
 */
#include "tools/os/keychain_tool.hpp"

#include "common/text.hpp"
#include "platform/secret_store.hpp"
#include "tools/os/command_result.hpp"
#include "tools/os/linux_forms.hpp"
#include "tools/os/params.hpp"

namespace vexo::tools::os::keychain_tool {
namespace {

platform::ScriptRequest keychain_request(std::vector<std::string> args) {
  platform::ScriptRequest request;
  request.command = {"cmdkey", std::move(args)};
  request.feature = "Keychain";
  return request;
}

// One line per item, without its secret.
platform::ScriptOutcome keychain_listing(const std::optional<std::string>& service) {
  const auto items = platform::secret_store::list(service);
  // A store error becomes exit code 1 with its text on the error stream, which is where
  // keychain_find reads its failure message from.
  if (!items) return {1, "", items.error()};
  std::string out;
  for (const auto& item : *items) {
    out += item.label + " (service: " + item.service + ", account: " + item.account + ")\n";
  }
  // No items still count as success with empty text; the callers turn that into their own "not
  // found" answers.
  return done_step(std::move(out));
}

// The Linux form, when this build has the secret store.
void offer_secret_store(platform::ScriptRequest& request, platform::InProcessForm form) {
  // Without store support the form is dropped and linux_form stays as it was.
  if (platform::secret_store::supported()) request.linux_form = std::move(form);
}

// Filters the listing line by line, with both sides in lower case: "Mail" finds "webmail (service:
// web, account: ann)". The whole line is searched, so a hit in the service or account part counts
// too. handle has already refused an empty label, which would match every line.
ToolResult keychain_find(const std::string& label, const platform::ScriptRunner& runner, std::stop_token stop) {
  auto request = keychain_request({"/list"});
  offer_secret_store(request, [](std::stop_token) { return keychain_listing(std::nullopt); });
  const auto run = runner.run(request, stop);
  if (!run) return ToolResult::error("Command failed: " + run.error().text);
  if (run->exit_code != 0) {
    const std::string err = common::text::to_utf8_lossy(run->err);
    return ToolResult::error("Failed to list credentials: " + std::string(common::text::trim(err)));
  }
  const std::string out = common::text::to_utf8_lossy(run->out);
  const std::string needle = common::text::to_lower(label);
  std::string kept;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    // A last line without "\n" runs to the end of the text. For "ab\ncd" the lines start at 0 and
    // 3, then start becomes 6, past the size of 5, and the loop ends.
    if (end == std::string::npos) end = out.size();
    std::string_view line = std::string_view(out).substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (common::text::to_lower(line).find(needle) != std::string::npos) {
      // The separator goes in before every hit but the first, so the answer does not end in a
      // newline.
      if (!kept.empty()) kept += '\n';
      kept.append(line);
    }
    start = end + 1;
  }
  if (kept.empty()) return ToolResult::error("No credentials found matching '" + label + "'");
  return ToolResult::ok(std::move(kept));
}

}  // namespace

ToolResult handle(const nlohmann::json& input, const platform::ScriptRunner& runner, std::stop_token stop) {
  const std::string action = text_param(input, "action");
  const std::string service = text_param(input, "service");
  if (action == "get") {
    if (service.empty()) return ToolResult::error("'service' is required for get action");
    auto request = keychain_request({"/list:" + service});
    offer_secret_store(request, [service](std::stop_token) { return keychain_listing(service); });
    ToolResult result = run_command(runner, request, stop);
    // A successful run that has nothing but "OK" to show listed no credential, so it is answered
    // as an error rather than as a find.
    if (!result.is_error && result.content == "OK") {
      return ToolResult::error("No credential found for target '" + service + "'");
    }
    return result;
  }
  if (action == "find") {
    const std::string label = text_param(input, "label");
    if (label.empty()) return ToolResult::error("'label' is required for find action");
    return keychain_find(label, runner, stop);
  }
  if (action == "add") {
    const std::string account = text_param(input, "account");
    const std::string password = text_param(input, "password");
    if (service.empty()) return ToolResult::error("'service' is required for add action");
    if (account.empty()) return ToolResult::error("'account' is required for add action");
    if (password.empty()) return ToolResult::error("'password' is required for add action");
    auto request = keychain_request({"/add:" + service, "/user:" + account, "/pass:" + password});
    // The password goes to the store from memory: never into a command line, a result or a log record.
    offer_secret_store(request, [service, account, password](std::stop_token) {
      const auto stored = platform::secret_store::store(service, account, password);
      return stored ? done_step("") : platform::ScriptOutcome{1, "", stored.error()};
    });
    return run_command(runner, request, stop);
  }
  if (action == "delete") {
    if (service.empty()) return ToolResult::error("'service' is required for delete action");
    auto request = keychain_request({"/delete:" + service});
    offer_secret_store(request, [service](std::stop_token) {
      const auto cleared = platform::secret_store::clear(service);
      // Three endings are kept apart: a store error goes to the error stream, a removal answers
      // with empty text, and a false result, nothing cleared, becomes a failed step whose message
      // is the answer.
      if (!cleared) return platform::ScriptOutcome{1, "", cleared.error()};
      return *cleared ? done_step("") : failed_step("No credential found for target '" + service + "'");
    });
    return run_command(runner, request, stop);
  }
  return ToolResult::error("Unknown action '" + action + "'. Use: get, find, add, delete");
}

}  // namespace vexo::tools::os::keychain_tool
