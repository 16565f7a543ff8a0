/*
 * Converts role data between its forms: database rows to response objects, request JSON to trigger
 * settings, and configuration to and from text. A binding's trigger is built twice from the same
 * type and configuration, as an object by trigger_defaults and as flat text by
 * binding_trigger_config. Both read their fields through the same small helpers, and a default
 * changed in one must be changed in the other to keep the two forms in step.
 */
#include "server/handlers/roles/role_shapes.hpp"

#include <cmath>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "server/handlers/common/json_or_null.hpp"

namespace vexo::server::handlers::roles {

namespace {

using Json = nlohmann::json;

// A configuration that is no object, a missing key and a value that is not a string all give
// nothing, so callers fall back to one default for the three cases.
std::optional<std::string> shapes_text(const Json& config, const char* key) {
  if (!config.is_object()) return std::nullopt;
  const auto found = config.find(key);
  if (found == config.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string shapes_interval(const Json& config) { return shapes_text(config, "interval").value_or("30m"); }

// An empty window counts as none; otherwise the object would carry an empty "window" and the flat
// text would end in a bare "|".
std::optional<std::string> shapes_window(const Json& config) {
  auto window = shapes_text(config, "window");
  if (!window || window->empty()) return std::nullopt;
  return window;
}

}  // namespace

Json role_json(const db::queries::RoleRow& row) {
  // The presence test comes first because the cost is optional and may only be dereferenced when
  // set.
  const bool finite = row.pricing_cost && std::isfinite(*row.pricing_cost);
  return Json{{"id", row.id},
              {"kind", json_or_null(row.kind)},
              {"name", row.name},
              {"description", row.description},
              {"roleMd", row.role_md},
              {"frontmatter", row.frontmatter},
              {"pricingModel", json_or_null(row.pricing_model)},
              {"pricingCost", finite ? Json(*row.pricing_cost) : Json(nullptr)},
              {"isEnabled", row.is_enabled},
              {"installedAt", row.installed_at},
              {"updatedAt", row.updated_at},
              {"paktPath", json_or_null(row.pakt_path)}};
}

Json binding_json(const db::queries::RoleWorkflowRow& row) {
  return Json{{"id", row.id},
              {"roleId", row.role_id},
              {"bindingName", row.binding_name},
              {"triggerType", row.trigger_type},
              {"triggerConfig", row.trigger_config},
              {"description", json_or_null(row.description)},
              {"inputs", json_or_null(row.inputs)},
              {"isActive", row.is_active != 0},
              {"emit", json_or_null(row.emit)},
              {"activities", row.activities ? *row.activities : Json(nullptr)}};
}

// A string is handed on without being parsed, so the caller must still expect text that is not
// JSON.
std::optional<std::string> role_json_from_body(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto found = body.find("roleJson");
  if (found == body.end()) return std::nullopt;
  if (found->is_object()) return found->dump();
  if (found->is_string()) return found->get<std::string>();
  return std::nullopt;
}

Json trigger_defaults(std::string_view type, const Json& config) {
  if (type == "schedule")
    return Json{{"type", "schedule"}, {"cron", shapes_text(config, "cron").value_or("0 * * * *")}};
  if (type == "heartbeat") {
    Json trigger{{"type", "heartbeat"}, {"interval", shapes_interval(config)}};
    if (auto window = shapes_window(config)) trigger["window"] = *window;
    return trigger;
  }
  if (type == "event") {
    Json sources = Json::array();
    const auto found = config.is_object() ? config.find("sources") : config.end();
    if (config.is_object() && found != config.end() && found->is_array()) {
      for (const auto& source : *found) {
        if (source.is_string()) sources.push_back(source);
      }
    } else if (auto text = shapes_text(config, "sources")) {
      std::size_t start = 0;
      // Text "a, b,,c" gives "a", "b" and "c": pieces are trimmed and the empty one between the
      // two commas is dropped. The last piece sets start to size + 1, which ends the loop; empty
      // text runs it once and adds nothing.
      while (start <= text->size()) {
        auto end = text->find(',', start);
        if (end == std::string::npos) end = text->size();
        const auto piece = common::text::trim(std::string_view(*text).substr(start, end - start));
        if (!piece.empty()) sources.push_back(std::string(piece));
        start = end + 1;
      }
    }
    return Json{{"type", "event"}, {"sources", std::move(sources)}};
  }
  return Json{{"type", "manual"}};
}

std::string binding_trigger_config(std::string_view type, const Json& config) {
  // The same default as the trigger object: a schedule row with an empty text never ran.
  if (type == "schedule") return shapes_text(config, "cron").value_or("0 * * * *");
  if (type == "heartbeat") {
    // Interval "10m" with window "9-17" gives "10m|9-17"; without a window the text is the
    // interval alone, "30m" by default.
    auto window = shapes_window(config);
    return window ? shapes_interval(config) + "|" + *window : shapes_interval(config);
  }
  if (type == "event") {
    const auto found = config.is_object() ? config.find("sources") : config.end();
    // An array is joined with commas and its non-strings are skipped, so ["a", 5, "b"] gives
    // "a,b". A plain text is returned as it stands, without the trimming that trigger_defaults
    // does.
    if (config.is_object() && found != config.end() && found->is_array()) {
      std::string joined;
      for (const auto& source : *found) {
        if (!source.is_string()) continue;
        if (!joined.empty()) joined += ",";
        joined += source.get<std::string>();
      }
      return joined;
    }
    return shapes_text(config, "sources").value_or("");
  }
  return "";
}

void write_role_json(const std::optional<std::filesystem::path>& dir, const Json& config) {
  if (!dir) return;
  std::string text;
  // dump throws on a string that is not valid UTF-8. Returning before the write leaves an existing
  // role.json as it was.
  try {
    text = config.dump(2);
  } catch (const Json::exception&) {
    return;
  }
  const auto path = *dir / "role.json";
  if (auto written = common::fs::write_file_atomic(path, text); !written) {
    VLOG_WARN(kRolesTarget, "failed to write role.json",
              {{"path", path.string()}, {"error", written.error().message()}});
  }
}

std::string agent_slug(std::string_view name) {
  std::string slug = common::text::to_lower(name);
  // Spaces are replaced one for one and not merged, so "A  B" with two spaces gives "a--b"; tabs
  // and other characters stay.
  for (char& c : slug) {
    if (c == ' ') c = '-';
  }
  return slug;
}

std::optional<Json> stored_role_config(std::string_view frontmatter) {
  if (common::text::trim(frontmatter).empty()) return Json::object();
  // The last argument turns off exceptions, so bad text comes back as a discarded value and is
  // tested below. Valid JSON of another kind, such as [1], is returned too, and callers must not
  // assume an object.
  auto parsed = Json::parse(frontmatter, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace vexo::server::handlers::roles
