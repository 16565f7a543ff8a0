// The members of nlohmann::json and of its parser that precompiled.hpp declares compiled elsewhere.
#include <nlohmann/json.hpp>

// Emits the member code once for the whole program; each definition here pairs with an extern
// template line in precompiled.hpp, and removing one alone can leave undefined symbols at link
// time.
template class nlohmann::basic_json<>;
template class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;
template class nlohmann::detail::lexer<nlohmann::json,
                                       nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
template class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;
template class nlohmann::detail::parser<nlohmann::json,
                                        nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
// parser::parse builds the value through this handler when no callback is given, and through the
// next one otherwise.
template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
