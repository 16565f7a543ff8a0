// The precompiled header of every Vexo target: the standard headers most files use and nlohmann/json, which
// costs several seconds to parse in each translation unit. No project header and no Asio/Beast here.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

// The JSON value types' members are compiled once (json_instances.cpp) instead of in every file that uses
// them: at -O0 this halves the code each file generates.
extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
