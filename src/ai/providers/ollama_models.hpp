#pragma once
// The local model listing of an Ollama server, both read from GET base + "/api/tags".
#include <expected>
#include <stop_token>
#include <string>
#include <vector>

namespace vexo::ai::providers::ollama {

// Whether a server answers there with a success status within 2 seconds (empty base: the local default).
bool is_available(const std::string& base_url, std::stop_token stop = {});

// The installed models' names in the server's order (5-second limit). Errors: the HTTP client's text, "failed
// to list models" for a status outside 200 to 299, or the JSON reader's text for a body that does not read.
std::expected<std::vector<std::string>, std::string> list_models(const std::string& base_url,
                                                                 std::stop_token stop = {});

}  // namespace vexo::ai::providers::ollama
