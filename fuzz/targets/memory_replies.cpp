// The agent's readers of model and app replies: extracted facts (f), the JSON object of a fenced reply and
// its facts (j), the four filter hook replies (c, s, p, o), the objective classification as read (b) and
// after fence cleaning (x), a stored embedding blob (e) and the shape of a search query (q).
#include <cmath>
#include <cstdint>
#include <span>

#include "agent/code_fence.hpp"
#include "agent/hook_replies.hpp"
#include "agent/memory/extraction.hpp"
#include "agent/memory/facts.hpp"
#include "agent/memory/search.hpp"
#include "agent/objective.hpp"
#include "dispatch.hpp"
#include "entry_point.hpp"

namespace {

namespace memory = vexo::agent::memory;
namespace hooks = vexo::agent::hook_replies;
namespace runner = vexo::agent::runner;
using vexo::fuzz::check;

void read_facts(std::string_view bytes) { (void)memory::parse_extracted_facts(bytes); }

void read_fenced_facts(std::string_view bytes) {
  const auto object = memory::strip_json_fence(bytes);
  if (!object) return;
  check(object->starts_with('{') && object->ends_with('}'));
  (void)memory::parse_extracted_facts(*object);
}

void read_should_continue(std::string_view bytes) { (void)hooks::read_should_continue(bytes); }
void read_steering(std::string_view bytes) { (void)hooks::read_steering(bytes); }
void read_pre_send(std::string_view bytes) { (void)hooks::read_pre_send(bytes); }
void read_post_receive(std::string_view bytes) { (void)hooks::read_post_receive(bytes); }

void read_objective(std::string_view bytes) { (void)runner::parse_objective_result(bytes); }

void read_fenced_objective(std::string_view bytes) {
  const std::string_view cleaned = runner::strip_reply_fences(bytes);
  check(cleaned.size() <= bytes.size());
  (void)runner::strip_code_fence(bytes);
  (void)runner::parse_objective_result(cleaned);
}

void read_embedding(std::string_view bytes) {
  const auto vector =
      memory::search::decode_embedding(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  check(vector.size() == bytes.size() / 4);
  const double similarity = memory::search::cosine_similarity(vector, vector);
  check(std::isnan(similarity) || (similarity >= -1.0 && similarity <= 1.0));
}

void read_query(std::string_view bytes) { (void)memory::search::query_shape(bytes); }

constexpr vexo::fuzz::Reader kReaders[] = {
    {'f', read_facts},     {'j', read_fenced_facts}, {'c', read_should_continue}, {'s', read_steering},
    {'p', read_pre_send},  {'o', read_post_receive}, {'b', read_objective},       {'x', read_fenced_objective},
    {'e', read_embedding}, {'q', read_query}};

}  // namespace

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  vexo::fuzz::dispatch(kReaders, data, size);
  return 0;
}
