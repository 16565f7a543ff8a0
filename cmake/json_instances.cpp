// The members of nlohmann::json that precompiled.hpp declares compiled elsewhere.
#include <nlohmann/json.hpp>

template class nlohmann::basic_json<>;
