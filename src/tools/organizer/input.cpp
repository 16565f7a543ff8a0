/*
 * Reads the JSON input of the organizer resources into an OrganizerInput. Deserialize writes the
 * document back to text and gives it to a strict record reader, which is built on first use and
 * then shared. Recipients in `to` have their own reader, because they may come as one string or as
 * a list.
 */
#include "tools/organizer/input.hpp"

#include <nlohmann/json.hpp>

namespace vexo::tools::organizer {

namespace json_record = common::json_record;

namespace {

constexpr std::string_view kStringOrVec = "a string or array of strings";

const json_record::Reader<OrganizerInput>& organizer_input_reader() {
  using I = OrganizerInput;
  // or_default leaves the member empty when its key is absent, which the script builders treat as
  // not given.
  const auto text = [](std::string name, std::string I::*member) {
    return json_record::field(std::move(name), member).or_default();
  };
  // Built once, on the first call; C++ makes that initialization safe between threads. Array input
  // is matched by position, so the fields must stay in the order of the struct's members.
  static const auto reader =
      json_record::record<I>("OrganizerInput", {text("action", &I::action),
                                                text("resource", &I::resource),
                                                json_record::field("to", &I::to, string_or_vec()).or_default(),
                                                json_record::field("cc", &I::cc).or_default(),
                                                text("subject", &I::subject),
                                                text("body", &I::body),
                                                text("mailbox", &I::mailbox),
                                                text("query", &I::query),
                                                text("name", &I::name),
                                                text("email", &I::email),
                                                text("phone", &I::phone),
                                                text("company", &I::company),
                                                text("notes", &I::notes),
                                                text("calendar", &I::calendar),
                                                text("date", &I::date),
                                                text("end_date", &I::end_date),
                                                text("location", &I::location),
                                                text("title", &I::title),
                                                json_record::field("days", &I::days),
                                                text("list", &I::list),
                                                text("due_date", &I::due_date),
                                                json_record::field("priority", &I::priority),
                                                json_record::field("limit", &I::limit)});
  return reader;
}

}  // namespace

// Brings the accepted shapes to one list and drops empty strings: "" gives no recipient, and ["a",
// "", "b"] gives "a" and "b". Other kinds, such as a number, are refused with an invalid-type
// message.
json_record::Reader<std::vector<std::string>> string_or_vec() {
  auto read = [](const json_record::Value& value) -> std::expected<std::vector<std::string>, std::string> {
    using Kind = json_record::Value::Kind;
    std::vector<std::string> out;
    if (value.kind == Kind::Null) return out;
    if (value.kind == Kind::String) {
      if (!value.text.empty()) out.push_back(value.text);
      return out;
    }
    if (value.kind != Kind::Array) return std::unexpected(json_record::invalid_type(value, kStringOrVec));
    for (const auto& item : value.items) {
      // Null stands for no recipients only as the whole value; inside an array it is an error like
      // any other item that is not a string. One bad item rejects the entire list.
      if (item.kind != Kind::String) return std::unexpected(json_record::invalid_type(item, kStringOrVec));
      if (!item.text.empty()) out.push_back(item.text);
    }
    return out;
  };
  return {std::move(read), true};
}

std::expected<OrganizerInput, std::string> OrganizerInput::deserialize(const nlohmann::json& input) {
  // The strict reader tells integers from fractions and i32 from i64 ranges, which the generic document hides.
  return json_record::read(input.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                           organizer_input_reader());
}

}  // namespace vexo::tools::organizer
