/*
 * Percent-encodes texts for use in URLs and checks the shape of bot ids. Both encoders share one
 * byte loop and differ only in the bytes they let through.
 */
#include "comm/api/encoding.hpp"

namespace vexo::comm::api {

namespace {

bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Looping over unsigned bytes keeps both table indexes within 0 to 15, even for bytes above 0x7F.
// Byte 0xE9 gives indexes 14 and 9, hence "%E9"; a multi-byte UTF-8 character becomes one such
// group per byte.
template <class Keep>
std::string percent_encode(std::string_view text, Keep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    if (keep(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace

// "a/b.c" becomes "a%2Fb%2Ec", and ".." becomes "%2E%2E".
std::string path_segment(std::string_view id) {
  return percent_encode(id, [](unsigned char c) { return is_alnum(c) || c == '-' || c == '_' || c == '~'; });
}

std::string query_value(std::string_view text) {
  return percent_encode(text,
                        [](unsigned char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; });
}

// The length test comes first, so a short text is never indexed at a dash place. Upper-case and
// lower-case digits both pass.
bool is_canonical_bot_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

}  // namespace vexo::comm::api
