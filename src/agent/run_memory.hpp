#pragma once
// The memory services of a run backed by the database: identity and memories from the stored profiles and
// memories, and extraction scheduled on the process-wide debouncer.
#include <memory>

#include "agent/run_seams.hpp"
#include "agent/runner.hpp"
#include "db/pool.hpp"

namespace vexo::agent {

class DbMemoryServices final : public MemoryServices {
 public:
  DbMemoryServices(db::DbPool db, std::shared_ptr<ProviderList> providers)
      : db_(std::move(db)), providers_(std::move(providers)) {}
  LoadedMemory load(const std::string& user_id) override;
  std::string identity_prompt(const LoadedMemory& memory, const std::string& agent_name) override;
  std::string relevant_memories(const std::string& user_id, const std::string& query,
                                const std::set<std::int64_t>& leave_out) override;
  // Hands the session to the debouncer with the providers of this moment.
  void schedule_extraction(std::vector<db::queries::ChatMessage> messages, const std::string& user_id,
                           const std::string& session_id) override;

 private:
  db::DbPool db_;
  std::shared_ptr<ProviderList> providers_;
};

}  // namespace vexo::agent
