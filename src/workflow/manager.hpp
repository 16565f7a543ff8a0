#pragma once
// The workflow manager as the engine's side names it: the contract is declared beside the "work" tool, which
// reaches the engine only through it.
#include "tools/workflows/workflow_manager.hpp"

namespace vexo::workflow {

using WorkflowManager = tools::workflows::WorkflowManager;
using WorkflowInfo = tools::workflows::WorkflowInfo;
using WorkflowRunInfo = tools::workflows::WorkflowRunInfo;
using tools::workflows::to_json;

}  // namespace vexo::workflow
