/*
 * Sends a parsed install code to the step for its kind and returns that step's outcome or error
 * unchanged. Product codes go to the install functions, while connecting the bot and joining a
 * loop are handled here because they store no product.
 */
#include "server/codes/process_code.hpp"

#include "comm/api/loops.hpp"
#include "server/codes/cloud_client.hpp"

namespace vexo::server::codes {
namespace {

std::expected<CodeOutcome, common::AppError> connect(const AppState& state, std::string_view code,
                                                     const CodeServices& services) {
  auto bot_id = services.connect(state, code);
  if (!bot_id) return std::unexpected(std::move(bot_id.error()));
  // Only the first eight characters of the bot id are shown; substr returns a shorter id whole.
  return CodeOutcome{"Connected to Corvanet (bot: " + bot_id->substr(0, 8) + ")", std::nullopt, std::nullopt};
}

std::expected<CodeOutcome, common::AppError> join_loop(const AppState& state, std::string_view code) {
  auto client = cloud_client(state);
  if (!client) return std::unexpected(std::move(client.error()));
  auto joined = client->join_loop(code);
  // The step name is put in front of the cloud's error, as the install steps do, so the caller can
  // tell which step failed.
  if (!joined) return std::unexpected(common::AppError::message("join_loop: " + joined.error().message()));
  return CodeOutcome{"Joined loop: " + joined->name, joined->name, std::nullopt};
}

}  // namespace

std::expected<CodeOutcome, common::AppError> process_code(const AppState& state, const comm::InstallCode& code,
                                                          const CodeServices& services) {
  switch (code.code_type) {
    case comm::CodeType::Vexo:
      return connect(state, code.code, services);
    case comm::CodeType::Skill:
      return install_skill(state, code.code, services);
    case comm::CodeType::Work:
      return install_workflow(state, code.code, services);
    case comm::CodeType::Role:
      return install_role(state, code.code, services);
    // Loop leaves the switch to reach the final return, which also gives the function a result on
    // every path.
    case comm::CodeType::Loop:
      break;
  }
  return join_loop(state, code.code);
}

}  // namespace vexo::server::codes
