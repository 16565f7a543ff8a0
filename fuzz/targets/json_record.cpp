// The strict JSON record reader: the document parser, and a record read with every field kind.
#include "common/json_record.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entry_point.hpp"

namespace {

namespace jr = vexo::common::json_record;

// The same text goes through the untyped parser, whose value is described if parsing succeeds, and
// through the typed reader for Outer. Outer and Inner exist only to give that reader plain,
// optional, list, map and nested members in a single record.
struct Inner {
  std::uint16_t port = 0;
  std::optional<double> ratio;
};

struct Outer {
  std::string name;
  std::int64_t count = 0;
  std::optional<bool> flag;
  std::vector<std::uint32_t> numbers;
  std::map<std::string, std::string> labels;
  std::optional<Inner> inner;
};

// Both readers are built on the first call and reused for later inputs. The inner one must come
// first because the outer one is built from it.
const jr::Reader<Outer>& outer_reader() {
  static const auto inner =
      jr::record<Inner>("Inner", {jr::field("port", &Inner::port), jr::field("ratio", &Inner::ratio)});
  static const auto reader = jr::record<Outer>(
      "Outer", {jr::field("name", &Outer::name), jr::field("count", &Outer::count), jr::field("flag", &Outer::flag),
                jr::field("numbers", &Outer::numbers), jr::field("labels", &Outer::labels),
                jr::field("inner", &Outer::inner, jr::optional(inner))});
  return reader;
}

}  // namespace

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto value = jr::parse(text)) (void)jr::describe(*value);
  (void)jr::read(text, outer_reader());
  return 0;
}
