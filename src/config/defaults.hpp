#pragma once
// The fixed layout of the data directory and the two small files at its top: bot_id (the installation's
// identity towards the cloud) and .setup-complete (the first-run setup marker).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace vexo::config::defaults {

// The data directory, after creating it and its "data" subdirectory (new folders are the owner's alone: 0700).
std::expected<std::filesystem::path, common::AppError> ensure_data_dir();
// Creates data/, bundled/skills/ and {vexo,user}/{skills,tools,workflows,roles}/, stopping at the first failure.
std::expected<void, common::AppError> ensure_layout();

// Restricts an existing installation to its owner: the data directory and the layout's folders become 0700,
// settings.json, bot_id, .setup-complete, .mcp-key and the database with its -wal and -shm 0600. Missing
// entries are skipped; a failure is logged as a warning, never fatal.
void tighten_permissions(const std::filesystem::path& database);
// <data dir>/vexo, <data dir>/user and <data dir>/bundled/skills; they create nothing.
std::expected<std::filesystem::path, common::AppError> vexo_dir();
std::expected<std::filesystem::path, common::AppError> user_dir();
std::expected<std::filesystem::path, common::AppError> bundled_skills_dir();

// The identity from bot_id when its trimmed content is exactly 36 bytes; never fails.
std::optional<std::string> read_bot_id();
// Stores the identity as the whole content of bot_id (no line break); does not create the directory.
std::expected<void, common::AppError> write_bot_id(const std::string& id);
// The stored identity, or a new UUID v4 that is stored (a failure to store is only logged).
std::string ensure_bot_id();

// Whether any entry named .setup-complete exists in the data directory.
std::expected<bool, common::AppError> is_setup_complete();
// Writes the current Unix time in seconds into .setup-complete, creating the data directory first.
std::expected<void, common::AppError> mark_setup_complete();

}  // namespace vexo::config::defaults
