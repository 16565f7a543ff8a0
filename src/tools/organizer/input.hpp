#pragma once
// The input of the organizer resources (mail, contacts, calendar, reminders) as the "os" tool hands it over.
// Every key is optional and an empty text counts as absent; keys of other resources are ignored.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/json_record.hpp"

namespace vexo::tools::organizer {

struct OrganizerInput {
  std::string action;
  std::string resource;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::string body;
  std::string mailbox;
  std::string query;
  std::string name;
  std::string email;
  std::string phone;
  std::string company;
  std::string notes;
  std::string calendar;  // accepted and ignored
  std::string date;
  std::string end_date;
  std::string location;
  std::string title;
  std::optional<std::int64_t> days;
  std::string list;
  std::string due_date;
  std::optional<std::int32_t> priority;
  std::optional<std::int64_t> limit;

  // Reads an object (or an array of the values in declaration order). Texts must be strings, `cc` an array
  // of strings, `days` and `limit` i64 or null, `priority` i32 or null; the error is the reader's message.
  static std::expected<OrganizerInput, std::string> deserialize(const nlohmann::json& input);
};

// The reader of `to`: null gives no recipient, a string one (none when empty), an array its non-empty strings.
common::json_record::Reader<std::vector<std::string>> string_or_vec();

}  // namespace vexo::tools::organizer
