// The members of nlohmann::ordered_json that precompiled.hpp declares compiled elsewhere.
#include <nlohmann/json.hpp>

template class nlohmann::basic_json<nlohmann::ordered_map>;
