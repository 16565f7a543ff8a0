/*
 * Connects a run's memory steps to the database-backed context functions and the shared debouncer.
 * Loading wraps the full context in a type-erased record, which the caller later hands back to
 * have the identity prompt built. Extraction is only queued here, with the job carrying what it
 * needs.
 */
#include "agent/run_memory.hpp"

#include "agent/memory/db_context.hpp"
#include "agent/memory/memory_debouncer.hpp"

namespace vexo::agent {

LoadedMemory DbMemoryServices::load(const std::string& user_id) {
  memory::db_context::MemoryContext context = memory::db_context::load_memory_context(db_, user_id);
  LoadedMemory loaded;
  if (context.agent_profile) loaded.agent_profile_name = context.agent_profile->name;
  // These ids let a caller pass the memories already in the context as `leave_out` to
  // `relevant_memories`.
  for (const auto& scored : context.tacit) loaded.memory_ids.insert(scored.memory.id);
  // The move comes last because the profile name and ids are read from `context` first.
  loaded.context = std::move(context);
  return loaded;
}

std::string DbMemoryServices::identity_prompt(const LoadedMemory& memory, const std::string& agent_name) {
  // The pointer form of any_cast yields null for an empty or foreign record instead of throwing,
  // and an empty context is then used.
  const auto* context = std::any_cast<memory::db_context::MemoryContext>(&memory.context);
  return memory::db_context::build_identity_prompt(context ? *context : memory::db_context::MemoryContext{},
                                                   agent_name);
}

std::string DbMemoryServices::relevant_memories(const std::string& user_id, const std::string& query,
                                                const std::set<std::int64_t>& leave_out) {
  return memory::db_context::relevant_memories_section(db_, user_id, query, leave_out);
}

void DbMemoryServices::schedule_extraction(std::vector<db::queries::ChatMessage> messages, const std::string& user_id,
                                           const std::string& session_id) {
  // The session id is the scheduling key.
  memory::MemoryDebouncer::instance().schedule(session_id, memory::ExtractionJob{.messages = std::move(messages),
                                                                                 .user_id = user_id,
                                                                                 .session_id = session_id,
                                                                                 .providers = providers_,
                                                                                 .db = db_});
}

}  // namespace vexo::agent
