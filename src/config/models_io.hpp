#pragma once
// The catalogue as YAML text: reading a document into records and writing records back as a document
// that reads back to the same catalogue.
#include <expected>
#include <string>
#include <string_view>

#include "config/models.hpp"

namespace vexo::config::models {

// Reads one catalogue document as it stands (no merging). Fails on text that is not UTF-8 or not one YAML
// document, on a value of the wrong shape, on a record key given twice and on a model or command-line
// provider without id. Keys a record does not define are kept, in order, with their values as read.
std::expected<ModelsConfig, std::string> parse_models_yaml(std::string_view text);

// Writes the catalogue as one block-style document: every key in its fixed order followed by the record's
// other keys, null for absent values, [] and {} for empty ones, floats in their shortest round-trip form,
// text quoted where it would otherwise read as something else and written as a literal block when it holds
// a line break.
std::expected<std::string, std::string> emit_models_yaml(const ModelsConfig& config);

}  // namespace vexo::config::models
