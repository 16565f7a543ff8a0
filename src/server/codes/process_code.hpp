#pragma once
// Redeeming an install code: one step per kind of code, chosen by process_code, which POST /codes and codes
// typed into the chat both run. Each step returns the outcome to report or the error to show.
//
// Storing a product is best effort, as is the follow-up work it starts (jobs, never awaited): once the cloud has
// redeemed a code, a failed download or file write is a WARN and the product is still reported installed. A
// package that fails its signature check is the exception: the step fails ("<step>: verify .pakt: ...") and
// nothing is loaded, activated or started, so refused code is never reported as installed.
#include <expected>
#include <string_view>

#include "comm/install_code.hpp"
#include "common/error.hpp"
#include "server/app_state.hpp"
#include "server/codes/code_outcome.hpp"
#include "server/codes/code_services.hpp"

namespace vexo::server::codes {

std::expected<CodeOutcome, common::AppError> process_code(const AppState& state, const comm::InstallCode& code,
                                                          const CodeServices& services);

// Redeems a skill code, stores the skill, reloads the skills and starts the skill's dependency job.
std::expected<CodeOutcome, common::AppError> install_skill(const AppState& state, std::string_view code,
                                                           const CodeServices& services);
// Redeems a workflow code, records and stores the workflow and starts its dependency job.
std::expected<CodeOutcome, common::AppError> install_workflow(const AppState& state, std::string_view code,
                                                              const CodeServices& services);
// Redeems a role code, records and stores the role, activates it from its stored row ("role_activated") and
// starts its agent registration and dependency jobs.
std::expected<CodeOutcome, common::AppError> install_role(const AppState& state, std::string_view code,
                                                          const CodeServices& services);

}  // namespace vexo::server::codes
