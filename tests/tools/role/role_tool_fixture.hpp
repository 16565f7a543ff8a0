/*
 * Gives role tests a shared starting point: helpers seed files and rows, call runs an action, and
 * the results are read back from the database, the directory, the active set or the recorded
 * worker requests. The tool holds the same active set and worker link as the fixture through
 * shared pointers, so its changes are visible to the test. A derived SetUp has to run this one
 * before it seeds anything.
 */
#pragma once
// A role tool over a migrated database in a temporary data directory, with a worker link that records the
// stops and restarts it is asked for.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string>
#include <vector>

#include "agent/runner.hpp"
#include "support/migrated_db.hpp"
#include "tools/role/role_tool.hpp"

namespace vexo::tools::role_tool {

class RoleToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    // The tool already exists by now but shares this link, so connecting it late still reaches the
    // tool. The callbacks capture the fixture and must not run after it is destroyed.
    workers_->connect(
        [this](const std::string& id) { stopped_.push_back(id); },
        [this](const std::string& id, const std::string& name) { restarted_.push_back(id + ":" + name); });
  }

  // Another tool built here works on the same database, active set and worker link; without an
  // argument its installer is empty.
  RoleTool make_tool(RoleInstaller install = {}) {
    return RoleTool(RoleToolParts{db_.pool(), active_, db_.dir(), workers_, std::move(install)});
  }

  ToolResult call(const nlohmann::json& input) { return tool_.execute(ToolContext{}, input, {}); }

  std::size_t active_count() const {
    // The set carries its own mutex, and a shared lock is enough for reading its size.
    std::shared_lock lock(active_->mutex);
    return active_->roles.size();
  }

  // Writes a user role directory with ROLE.md (and role.json when given).
  void user_role(const std::string& name, const std::string& description, const std::string& role_json = "") {
    const std::string base = "user/roles/" + name + "/";
    files_.push_back(
        write(base + "ROLE.md", "---\nname: " + name + "\ndescription: " + description + "\n---\nBe " + name + "."));
    if (!role_json.empty()) files_.push_back(write(base + "role.json", role_json));
  }

  std::filesystem::path write(const std::string& relative, const std::string& content) {
    const auto path = db_.dir() / relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the path is returned. Binary mode keeps line endings as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Takes a full path, unlike write. A file that cannot be opened reads as an empty string.
  std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The defaults describe an enabled role with an empty JSON object as configuration; pass an
  // empty string for a role that has none yet.
  void insert_role(const std::string& id, const std::string& name, const std::string& frontmatter = "{}",
                   std::int64_t enabled = 1, const std::string& role_md = "Persona") {
    db_.exec(
        "INSERT INTO roles (id, name, description, role_md, frontmatter, is_enabled) VALUES (?1, ?2, 'desc', ?3, ?4, "
        "?5)",
        id, name, role_md, frontmatter, enabled);
  }

  test::MigratedDb db_;
  std::shared_ptr<agent::SharedRoles> active_ = std::make_shared<agent::SharedRoles>();
  std::shared_ptr<RoleWorkerLink> workers_ = std::make_shared<RoleWorkerLink>();
  std::vector<std::string> stopped_;
  std::vector<std::string> restarted_;
  std::vector<std::filesystem::path> files_;
  // Must stay below db_, active_ and workers_: members are initialised in order of declaration,
  // and make_tool reads those three.
  RoleTool tool_ = make_tool();
};

}  // namespace vexo::tools::role_tool
