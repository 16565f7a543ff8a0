/*
 * Turns a model's JSON reply into ExtractedFacts through two declarative readers, the one for the
 * whole reply being built on the one for a single fact. Both are function-local statics, so they
 * are built on the first parse and reused by later ones.
 */
#include "agent/memory/facts.hpp"

#include "common/json_record.hpp"

namespace vexo::agent::memory {
namespace {

namespace jr = common::json_record;

const jr::Reader<Fact>& fact_reader() {
  // Fields without or_default must be present, which is how a fact lacking its key or value gets
  // rejected.
  static const auto reader = jr::record<Fact>(
      "Fact", {jr::field("key", &Fact::key), jr::field("value", &Fact::value),
               jr::field("category", &Fact::category).or_default(), jr::field("tags", &Fact::tags).or_default(),
               jr::field("confidence", &Fact::confidence).or_default(), jr::field("explicit", &Fact::explicit_)});
  return reader;
}

const jr::Reader<ExtractedFacts>& extracted_facts_reader() {
  static const auto reader = [] {
    const auto facts = jr::list(fact_reader());
    // The six lists share one element reader, so a rule changed in fact_reader applies to all of
    // them.
    auto list_field = [&](std::string name, std::vector<Fact> ExtractedFacts::*member) {
      return jr::field(std::move(name), member, facts).or_default();
    };
    return jr::record<ExtractedFacts>(
        "ExtractedFacts",
        {list_field("preferences", &ExtractedFacts::preferences), list_field("entities", &ExtractedFacts::entities),
         list_field("decisions", &ExtractedFacts::decisions), list_field("styles", &ExtractedFacts::styles),
         list_field("artifacts", &ExtractedFacts::artifacts),
         list_field("task_context", &ExtractedFacts::task_context)});
  }();
  return reader;
}

}  // namespace

std::expected<ExtractedFacts, std::string> parse_extracted_facts(std::string_view json) {
  return jr::read(json, extracted_facts_reader());
}

}  // namespace vexo::agent::memory
