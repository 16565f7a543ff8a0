/*
 * Turns YAML text into a tree of Node values and back with libyaml, and reads typed values out of
 * the tree. parse_document feeds parser events to YamlTreeBuilder, which keeps open collections on
 * a stack and copies anchored nodes where aliases name them. Scalars keep their text, style and
 * tag; whether one is a null, boolean or number is worked out when asked. The numeric and boolean
 * readers rest on that resolution and report a mismatch with the node's position. For output,
 * text_scalar picks a style meant to keep text as text, and emit walks the tree into libyaml's
 * emitter.
 */
#include "common/yaml.hpp"

#include <yaml.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <system_error>

namespace vexo::common::yaml {

namespace {

// Shared by yaml_short_tag and yaml_long_tag, which undo each other for core tags: one swaps this
// prefix for "!!", the other puts it back.
constexpr std::string_view kYamlCoreTagPrefix = "tag:yaml.org,2002:";

// ---- Parsing ----

// libyaml reports "!!str" fully resolved; keep the short form the document author wrote.
std::string yaml_short_tag(const yaml_char_t* tag) {
  if (tag == nullptr) return {};
  std::string_view full(reinterpret_cast<const char*>(tag));
  if (full.starts_with(kYamlCoreTagPrefix)) return "!!" + std::string(full.substr(kYamlCoreTagPrefix.size()));
  return std::string(full);
}

std::string yaml_long_tag(const std::string& tag) {
  if (tag.starts_with("!!")) return std::string(kYamlCoreTagPrefix) + tag.substr(2);
  return tag;
}

std::string yaml_mark_text(const yaml_mark_t& mark) {
  return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

// A reader error concerns the raw input, so it is located by byte offset; the other syntax errors
// have a mark, and the context, when there is one, adds where the surrounding construct began.
std::string yaml_parser_message(const yaml_parser_t& parser) {
  std::string problem = parser.problem != nullptr ? parser.problem : "invalid YAML";
  if (parser.error == YAML_READER_ERROR) return problem + " at byte " + std::to_string(parser.problem_offset);
  if (parser.error == YAML_MEMORY_ERROR) return "out of memory while parsing YAML";
  std::string message = problem + yaml_mark_text(parser.problem_mark);
  if (parser.context != nullptr)
    message += " (" + std::string(parser.context) + yaml_mark_text(parser.context_mark) + ")";
  return message;
}

Node::Style yaml_style_of(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return Node::Style::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return Node::Style::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return Node::Style::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return Node::Style::Folded;
    default:
      return Node::Style::Plain;
  }
}

// What an anchored node costs each time an alias copies it.
std::size_t yaml_weight(const Node& node) {
  // The flat 64 makes empty nodes count too. An untagged sequence of two 3-byte scalars weighs 64
  // + 67 + 67 = 198.
  std::size_t weight = 64 + node.text.size() + node.tag.size();
  for (const auto& [key, value] : node.entries) weight += yaml_weight(key) + yaml_weight(value);
  for (const auto& item : node.items) weight += yaml_weight(item);
  return weight;
}

// Frees a libyaml event on every way out of a parse step. live stays false until the parser has
// filled the event, so a failed parse deletes nothing.
struct YamlEvent {
  yaml_event_t event{};
  bool live = false;
  ~YamlEvent() {
    if (live) yaml_event_delete(&event);
  }
};

// Ties the libyaml parser to a scope. Copying is off because two copies would free the same
// buffers.
struct YamlParser {
  yaml_parser_t parser{};
  YamlParser() { yaml_parser_initialize(&parser); }
  ~YamlParser() { yaml_parser_delete(&parser); }
  YamlParser(const YamlParser&) = delete;
  YamlParser& operator=(const YamlParser&) = delete;
};

// Builds the tree from events with an explicit stack, so deep input cannot exhaust the call stack.
class YamlTreeBuilder {
 public:
  // Opens a collection, which stays on the stack, not yet attached to its parent, until
  // end_collection. When kMaxDepth collections are already open, the next one is refused.
  std::expected<void, std::string> start_collection(Node node, std::string anchor) {
    if (stack_.size() >= kMaxDepth) {
      return std::unexpected("collections nested deeper than " + std::to_string(kMaxDepth) + " levels" + at_text(node));
    }
    stack_.push_back(Frame{std::move(node), std::move(anchor), std::nullopt});
    return {};
  }

  // Needs a matching start_collection, which libyaml's balanced events provide. The frame is
  // popped before finish runs, so that attach finds the parent on top rather than the collection
  // itself.
  std::expected<void, std::string> end_collection() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    return finish(std::move(frame.node), frame.anchor);
  }

  // Takes a node that is complete. Its anchor is registered only now, so an alias inside a
  // collection cannot refer to that same collection and form a cycle. A later node with the same
  // anchor replaces the earlier one for the aliases that follow.
  std::expected<void, std::string> finish(Node node, const std::string& anchor) {
    if (!anchor.empty()) {
      const std::size_t weight = yaml_weight(node);
      anchors_[anchor] = Anchored{node, weight};
    }
    attach(std::move(node));
    return {};
  }

  // Charges the anchored node's weight to a total for the whole document before copying it, so
  // nested aliases stop at the limit instead of filling memory. Three aliases to a node of weight
  // 198 add 594. Copies inside an anchored collection are part of its weight, so repeated nesting
  // adds up quickly.
  std::expected<void, std::string> alias(const std::string& anchor, const yaml_mark_t& mark) {
    const auto found = anchors_.find(anchor);
    if (found == anchors_.end()) return std::unexpected("unknown anchor `" + anchor + "`" + yaml_mark_text(mark));
    expanded_ += found->second.weight;
    if (expanded_ > kMaxAliasExpansion) {
      return std::unexpected("aliases expand to more than " + std::to_string(kMaxAliasExpansion) + " bytes of nodes" +
                             yaml_mark_text(mark));
    }
    attach(found->second.node);
    return {};
  }

  // Moves the tree out, so it is good for one call, after the last event.
  std::optional<Node> take_root() { return std::move(root_); }

 private:
  // A collection still being filled. pending_key holds a mapping key whose value has not arrived
  // yet.
  struct Frame {
    Node node;
    std::string anchor;
    std::optional<Node> pending_key;
  };
  // The weight is kept beside the node so that an alias is charged without walking the tree again.
  struct Anchored {
    Node node;
    std::size_t weight = 0;
  };

  static std::string at_text(const Node& node) {
    return " at line " + std::to_string(node.line) + " column " + std::to_string(node.column);
  }

  // Puts a finished node where it belongs: it becomes the root if nothing is open, an item in a
  // sequence, or by turns a key and a value in a mapping. For {a: 1, b: 2}, a is held, 1 completes
  // the first pair, b is held, 2 completes the second. A key may itself be a collection.
  void attach(Node node) {
    if (stack_.empty()) {
      root_ = std::move(node);
      return;
    }
    Frame& top = stack_.back();
    if (top.node.kind == Node::Kind::Sequence) {
      top.node.items.push_back(std::move(node));
    } else if (!top.pending_key) {
      top.pending_key = std::move(node);
    } else {
      top.node.entries.emplace_back(std::move(*top.pending_key), std::move(node));
      // Moving the key out leaves the optional set; without the reset the next key would be stored
      // as a value.
      top.pending_key.reset();
    }
  }

  std::vector<Frame> stack_;
  std::map<std::string, Anchored> anchors_;
  std::size_t expanded_ = 0;
  std::optional<Node> root_;
};

// No anchor becomes an empty string, which finish takes to mean that nothing is to be registered.
std::string yaml_anchor(const yaml_char_t* anchor) {
  return anchor == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(anchor));
}

Node yaml_positioned(Node::Kind kind, const yaml_char_t* tag, const yaml_mark_t& mark) {
  Node node;
  node.kind = kind;
  node.tag = yaml_short_tag(tag);
  node.line = mark.line + 1;
  node.column = mark.column + 1;
  return node;
}

// ---- Scalar resolution ----

bool yaml_resolvable(const Node& node, std::string_view tag) {
  // An untagged scalar resolves only when plain, so a quoted "12" stays text. A tagged one
  // resolves only as the type its tag names, however it is quoted, so !!int "12" is an integer.
  if (node.kind != Node::Kind::Scalar) return false;
  if (node.tag.empty()) return node.style == Node::Style::Plain;
  return node.tag == tag;
}

// Reads an optional sign, then decimal digits or digits after 0x, 0o or 0b: "-0x1F" gives a
// negative with magnitude 31. Sign and magnitude stay apart so that the full u64 range fits.
std::optional<Integer> yaml_parse_integer(std::string_view text) {
  Integer result;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    result.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" is too short for this branch and is refused by the next one for its leading zero;
  // "0" alone passes both and is read as decimal.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
    base = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    return std::nullopt;  // 0587 is text, not an octal or decimal number
  }
  if (text.empty()) return std::nullopt;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, result.magnitude, base);
  // from_chars stops quietly at the first character that is not a digit, so "12a" is caught by ptr
  // falling short of the end; a magnitude beyond u64 is caught by ec.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  // Negative values must fit i64; what fits neither i64 nor u64 is not an integer.
  if (result.negative && result.magnitude > (std::uint64_t{1} << 63)) return std::nullopt;
  // "-0" becomes plain zero, so the unsigned readers do not refuse it as negative.
  if (result.magnitude == 0) result.negative = false;
  return result;
}

// Empty text counts as not digits, which is what refuses an exponent without any, as in "1e" or
// "1e+".
bool yaml_all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks the shape by hand before calling strtod, which would also take hexadecimal floats, "inf"
// and "nan". Infinity may carry a sign here; a signed ".nan" is refused.
std::optional<double> yaml_parse_float(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kInf = {".inf", ".Inf", ".INF"};
  static constexpr std::array<std::string_view, 3> kNan = {".nan", ".NaN", ".NAN"};
  for (auto nan : kNan) {
    if (text == nan) return std::nan("");
  }
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  for (auto inf : kInf) {
    if (body == inf) return negative ? -HUGE_VAL : HUGE_VAL;
  }
  // [0-9]+(\.[0-9]*)?|\.[0-9]+, then an optional exponent; no leading zeros before the point.
  const std::size_t exponent_at = body.find_first_of("eE");
  // With no exponent, exponent_at is npos and the mantissa is the whole body. "12.5e-3" splits
  // into whole "12", fraction "5" and exponent "-3".
  const std::string_view mantissa = body.substr(0, exponent_at);
  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  // Refuses "." and "e5", while "5." and ".5" go on.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (!whole.empty() && !yaml_all_digits(whole)) return std::nullopt;
  if (!fraction.empty() && !yaml_all_digits(fraction)) return std::nullopt;
  // One zero may stand before the point: "0.5" is a number, "00.5" is text.
  if (whole.size() > 1 && whole.front() == '0') return std::nullopt;
  if (exponent_at != std::string_view::npos) {
    std::string_view exponent = body.substr(exponent_at + 1);
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) exponent.remove_prefix(1);
    if (!yaml_all_digits(exponent)) return std::nullopt;
  }
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string copy(body);
  const double value = std::strtod(copy.c_str(), nullptr);  // saturates to infinity like YAML readers do
  return negative ? -value : value;
}

// Infinity and NaN come first because to_chars would spell them without the leading point that
// YAML needs. Other values get the shortest digits that read back as the same double.
std::string yaml_format_float_text(double value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value < 0 ? "-.inf" : ".inf";
  std::array<char, 64> buffer{};
  auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), ec == std::errc() ? ptr : buffer.data());
  // Keeps a whole number a float when read again: 3 is written "3.0", while "1e+20" already shows
  // that it is one.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string yaml_format_integer(const Integer& value) {
  return (value.negative ? "-" : "") + std::to_string(value.magnitude);
}

// Texts that a YAML reader (ours, or an older 1.1 one) might not read back as text when written plain.
bool yaml_needs_quotes(std::string_view text) {
  if (text.empty()) return true;
  // Puts the text through this namespace's own resolution. as_float covers integers as well, since
  // it tries them first.
  Node probe = Node::scalar(std::string(text));
  if (probe.is_null() || as_bool(probe) || as_float(probe)) return true;
  // YAML 1.1 readers may take these as booleans, so a plain no would come back as false.
  static constexpr std::array<std::string_view, 12> kOldWords = {"yes", "no", "on", "off", "y", "n",
                                                                 "Yes", "No", "On", "Off", "Y", "N"};
  for (auto word : kOldWords) {
    if (text == word) return true;
  }
  if (text == "YES" || text == "NO" || text == "ON" || text == "OFF") return true;
  // Anything number-like (leading zeros, dates, sexagesimal) stays quoted.
  const char first = text.front();
  if (first >= '0' && first <= '9') return true;
  // Catches "-5", "+.5" and "-1x", but leaves "-name" plain.
  if ((first == '+' || first == '-' || first == '.') && text.size() > 1 &&
      ((text[1] >= '0' && text[1] <= '9') || text[1] == '.')) {
    return true;
  }
  // Indicators that start a non-plain construct.
  if (std::string_view("[]{},#&*!|>'\"%@`").find(first) != std::string_view::npos) return true;
  // "- a" would open a list item and "? a" a mapping key, whereas "-a" is ordinary text.
  if ((first == '-' || first == '?' || first == ':') && (text.size() == 1 || text[1] == ' ')) return true;
  if (text.starts_with("---") || text.starts_with("...")) return true;
  // A plain scalar loses the spaces at its ends when read.
  if (text.front() == ' ' || text.back() == ' ') return true;
  if (text.back() == ':') return true;
  // "a: b" would be read as a mapping, and everything after " #" as a comment.
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) return true;
  return false;
}

// Characters that neither a plain nor a single-quoted nor a literal scalar can carry unchanged.
bool yaml_needs_escapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A line feed needs no escape: text_scalar writes text that has one as a literal block.
    if (c == '\n') continue;
    if (c < 0x20 || c == 0x7f) return true;
    // NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR and BOM are read as line breaks or dropped.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return true;
    // These are U+2028 and U+2029 in UTF-8, E2 80 A8 and E2 80 A9. The length test comes first so
    // that a cut-off sequence at the end is not read past.
    if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      return true;
    }
    if (c == 0xef && text.substr(i, 3) == "\xef\xbb\xbf") return true;
  }
  return false;
}

// ---- Emitting ----

int yaml_write_to_string(void* data, unsigned char* buffer, std::size_t size) {
  // libyaml's write callback. It may run several times for one document, so it appends; returning
  // 0 would signal a write error.
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

// The style is a request: libyaml's emitter may still quote a scalar whose text cannot be written
// in the style asked for.
yaml_scalar_style_t yaml_style_for(Node::Style style) {
  switch (style) {
    case Node::Style::SingleQuoted:
      return YAML_SINGLE_QUOTED_SCALAR_STYLE;
    case Node::Style::DoubleQuoted:
      return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    case Node::Style::Literal:
      return YAML_LITERAL_SCALAR_STYLE;
    case Node::Style::Folded:
      return YAML_FOLDED_SCALAR_STYLE;
    case Node::Style::Plain:
      break;
  }
  return YAML_PLAIN_SCALAR_STYLE;
}

// Writes one document per object, since run moves output_ away. It cannot be copied because the
// libyaml emitter holds a pointer to this object's output_.
class YamlEmitter {
 public:
  YamlEmitter() {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_output(&emitter_, yaml_write_to_string, &output_);
    // Writes printable non-ASCII characters as they are instead of as escapes.
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_width(&emitter_, -1);  // never fold long scalars
    yaml_emitter_set_indent(&emitter_, 2);
    yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
  }
  ~YamlEmitter() { yaml_emitter_delete(&emitter_); }
  YamlEmitter(const YamlEmitter&) = delete;
  YamlEmitter& operator=(const YamlEmitter&) = delete;

  // libyaml accepts events only in this order: stream start, document start, one root node,
  // document end, stream end. The 1 passed to the document events marks them implicit, which asks
  // for no "---" or "..." lines.
  std::expected<std::string, std::string> run(const Node& document) {
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    if (!emit(event)) return std::unexpected(error());
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
    if (!emit(event)) return std::unexpected(error());
    if (auto done = node(document); !done) return std::unexpected(done.error());
    yaml_document_end_event_initialize(&event, 1);
    if (!emit(event)) return std::unexpected(error());
    yaml_stream_end_event_initialize(&event);
    // The flush hands over what libyaml still buffers, so it must come before output_ is moved
    // out.
    if (!emit(event) || !yaml_emitter_flush(&emitter_)) return std::unexpected(error());
    return std::move(output_);
  }

 private:
  // The emitter owns and frees the event, also when it fails.
  bool emit(yaml_event_t& event) { return yaml_emitter_emit(&emitter_, &event) != 0; }

  std::string error() const {
    return emitter_.problem != nullptr ? std::string(emitter_.problem) : std::string("cannot write YAML");
  }

  // Emits a scalar as one event and a collection as a start event, its children by recursion and
  // an end event. The first failure is passed straight up, leaving the document unfinished.
  std::expected<void, std::string> node(const Node& node) {
    yaml_event_t event;
    const std::string tag = yaml_long_tag(node.tag);
    const auto* tag_ptr = tag.empty() ? nullptr : reinterpret_cast<const yaml_char_t*>(tag.c_str());
    // A tag is written out only when implicit is 0. Without a tag the flag must be 1, or libyaml
    // refuses the scalar for having neither.
    const int implicit = tag.empty() ? 1 : 0;
    switch (node.kind) {
      case Node::Kind::Scalar: {
        if (!yaml_scalar_event_initialize(
                &event, nullptr, tag_ptr, reinterpret_cast<const yaml_char_t*>(node.text.data()),
                static_cast<int>(node.text.size()), implicit, implicit, yaml_style_for(node.style))) {
          return std::unexpected("scalar is not valid UTF-8");
        }
        if (!emit(event)) return std::unexpected(error());
        return {};
      }
      case Node::Kind::Mapping: {
        // Block style has no way to write an empty mapping, so that one becomes {}.
        const auto style = node.entries.empty() ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE;
        yaml_mapping_start_event_initialize(&event, nullptr, tag_ptr, implicit, style);
        if (!emit(event)) return std::unexpected(error());
        for (const auto& [key, value] : node.entries) {
          // this-> is needed because the parameter hides the member function of the same name.
          if (auto done = this->node(key); !done) return done;
          if (auto done = this->node(value); !done) return done;
        }
        yaml_mapping_end_event_initialize(&event);
        if (!emit(event)) return std::unexpected(error());
        return {};
      }
      case Node::Kind::Sequence: {
        // As with mappings, an empty sequence has to be written in flow style, as [].
        const auto style = node.items.empty() ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE;
        yaml_sequence_start_event_initialize(&event, nullptr, tag_ptr, implicit, style);
        if (!emit(event)) return std::unexpected(error());
        for (const auto& item : node.items) {
          if (auto done = this->node(item); !done) return done;
        }
        yaml_sequence_end_event_initialize(&event);
        if (!emit(event)) return std::unexpected(error());
        return {};
      }
    }
    return {};
  }

  yaml_emitter_t emitter_{};
  std::string output_;
};

// Debug-style quoting for describe(): "abc" with quotes, backslashes and control characters escaped.
std::string yaml_quote_for_message(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u{";
      if (byte >= 0x10) out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
      out += '}';
    } else {
      // Bytes from 0x80 up pass through, so UTF-8 text stays readable in messages.
      out += c;
    }
  }
  return out + "\"";
}

// Tells a wrong type from a wrong range: for u16, "abc" is an invalid type, while 70000 and -1 are
// integers and so invalid values.
template <typename T>
std::expected<T, std::string> yaml_read_unsigned(const Node& node, std::string_view type) {
  const auto value = as_integer(node);
  if (!value) return std::unexpected(invalid_type(node, type));
  if (value->negative || value->magnitude > std::numeric_limits<T>::max()) {
    return std::unexpected(invalid_value(node, type));
  }
  return static_cast<T>(value->magnitude);
}

}  // namespace

// ---- Node ----

Node Node::scalar(std::string text, Style style) {
  Node node;
  node.text = std::move(text);
  node.style = style;
  return node;
}

// The order of the tests matters. Control characters can only be written in double quotes, so they
// come first; line breaks then choose a literal block, and the quoting test is left with
// single-line text. "a\tb" becomes DoubleQuoted, "a\nb" Literal, "yes" SingleQuoted and "hello"
// Plain.
Node Node::text_scalar(std::string_view text) {
  if (yaml_needs_escapes(text)) return scalar(std::string(text), Style::DoubleQuoted);
  if (text.find('\n') != std::string_view::npos) return scalar(std::string(text), Style::Literal);
  if (yaml_needs_quotes(text)) return scalar(std::string(text), Style::SingleQuoted);
  return scalar(std::string(text), Style::Plain);
}

Node Node::mapping() {
  Node node;
  node.kind = Kind::Mapping;
  return node;
}

Node Node::sequence() {
  Node node;
  node.kind = Kind::Sequence;
  return node;
}

// These are defined outside the class body, where Node is a complete type, because entries and
// items hold Nodes themselves.
Node::Node() = default;
Node::Node(const Node&) = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(const Node&) = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

// Does not look for an existing key. The reference points into entries, so another add to the same
// node may leave it dangling.
Node& Node::add(std::string key, Node value) {
  entries.emplace_back(scalar(std::move(key)), std::move(value));
  return entries.back().second;
}

// The reference is good until the next push to the same node, which may move the items.
Node& Node::push(Node item) {
  items.push_back(std::move(item));
  return items.back();
}

// Matches a value that was left out, as after "key:". This is narrower than is_null, which also
// takes "~" and "null".
bool Node::is_plain_empty() const {
  return kind == Kind::Scalar && style == Style::Plain && text.empty() && tag.empty();
}

// The !!null tag decides by itself, whatever the text; without a tag only a plain scalar can be
// null, so a quoted "null" is a string.
bool Node::is_null() const {
  if (kind != Kind::Scalar) return false;
  if (tag == "!!null") return true;
  if (!tag.empty() || style != Style::Plain) return false;
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// ---- Parsing ----

std::expected<Node, std::string> parse_document(std::string_view text) {
  YamlParser holder;
  yaml_parser_t& parser = holder.parser;
  // libyaml keeps this pointer and does not copy the input, so text must stay alive until the loop
  // ends.
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);

  YamlTreeBuilder builder;
  int documents = 0;
  for (;;) {
    // A fresh event each round, freed at the end of that round. The strings inside belong to
    // libyaml, so whatever the tree keeps must be copied out before then.
    YamlEvent next;
    if (!yaml_parser_parse(&parser, &next.event)) return std::unexpected(yaml_parser_message(parser));
    next.live = true;
    const yaml_event_t& event = next.event;
    std::expected<void, std::string> step;
    switch (event.type) {
      case YAML_STREAM_END_EVENT:
        if (documents == 0) return std::unexpected(std::string("no YAML document in the text"));
        // The root is set by now: libyaml sends a node for each document, an empty plain scalar if
        // the document has no content.
        return *builder.take_root();
      case YAML_DOCUMENT_START_EVENT:
        if (++documents > 1) {
          return std::unexpected("more than one YAML document in the text" + yaml_mark_text(event.start_mark));
        }
        break;
      case YAML_SCALAR_EVENT: {
        Node node = yaml_positioned(Node::Kind::Scalar, event.data.scalar.tag, event.start_mark);
        node.style = yaml_style_of(event.data.scalar.style);
        // Copied by length, not up to a terminator, because an escape in double quotes can put a
        // zero byte in the text.
        node.text.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
        // A scalar is complete at once, so it skips the stack and goes straight to finish.
        step = builder.finish(std::move(node), yaml_anchor(event.data.scalar.anchor));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
        step = builder.start_collection(
            yaml_positioned(Node::Kind::Sequence, event.data.sequence_start.tag, event.start_mark),
            yaml_anchor(event.data.sequence_start.anchor));
        break;
      case YAML_MAPPING_START_EVENT:
        step = builder.start_collection(
            yaml_positioned(Node::Kind::Mapping, event.data.mapping_start.tag, event.start_mark),
            yaml_anchor(event.data.mapping_start.anchor));
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        step = builder.end_collection();
        break;
      case YAML_ALIAS_EVENT:
        step = builder.alias(yaml_anchor(event.data.alias.anchor), event.start_mark);
        break;
      default:
        // Stream start and document end change nothing; step was built as a success and stays one.
        break;
    }
    if (!step) return std::unexpected(step.error());
  }
}

std::expected<std::string, std::string> emit(const Node& document) { return YamlEmitter().run(document); }

// ---- Messages ----

std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Mapping:
      return "map";
    case Node::Kind::Sequence:
      return "sequence";
    case Node::Kind::Scalar:
      break;
  }
  if (node.is_null()) return "unit value";
  if (auto value = as_bool(node)) return std::string("boolean `") + (*value ? "true" : "false") + "`";
  // Must come before as_float, which accepts integers too and would describe 5 as floating point
  // `5.0`.
  if (auto value = as_integer(node)) return "integer `" + yaml_format_integer(*value) + "`";
  if (auto value = as_float(node)) return "floating point `" + yaml_format_float_text(*value) + "`";
  return "string " + yaml_quote_for_message(node.text);
}

// A node built in code has no position, so its message is returned unchanged.
std::string at(const Node& node, std::string message) {
  if (node.line == 0) return message;
  return message + " at line " + std::to_string(node.line) + " column " + std::to_string(node.column);
}

std::string invalid_type(const Node& node, std::string_view expected) {
  return at(node, "invalid type: " + describe(node) + ", expected " + std::string(expected));
}

std::string invalid_value(const Node& node, std::string_view expected) {
  return at(node, "invalid value: " + describe(node) + ", expected " + std::string(expected));
}

// The position is that of the repeated key, not of its first use.
std::string duplicate_field(const Node& key_node) { return at(key_node, "duplicate field `" + key_node.text + "`"); }

// Carries no position, since an absent key has no node to point at.
std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// ---- Resolution ----

std::optional<Integer> as_integer(const Node& node) {
  if (!yaml_resolvable(node, "!!int")) return std::nullopt;
  return yaml_parse_integer(node.text);
}

std::optional<double> as_float(const Node& node) {
  // Integers count as floats, so 3 reads as 3.0 and 0x10 as 16.0. Magnitudes above 2^53 may be
  // rounded to the nearest double.
  if (auto integer = as_integer(node)) {
    const auto magnitude = static_cast<double>(integer->magnitude);
    return integer->negative ? -magnitude : magnitude;
  }
  if (!yaml_resolvable(node, "!!float")) return std::nullopt;
  // A plain integer written as !!float still counts as a float.
  if (auto integer = yaml_parse_integer(node.text)) {
    const auto magnitude = static_cast<double>(integer->magnitude);
    return integer->negative ? -magnitude : magnitude;
  }
  return yaml_parse_float(node.text);
}

std::string format_float(double value) { return yaml_format_float_text(value); }

std::optional<bool> as_bool(const Node& node) {
  // Only these three casings of each word are booleans; "yes" and "tRUE" stay text.
  if (!yaml_resolvable(node, "!!bool")) return std::nullopt;
  const std::string& t = node.text;
  if (t == "true" || t == "True" || t == "TRUE") return true;
  if (t == "false" || t == "False" || t == "FALSE") return false;
  return std::nullopt;
}

// ---- Readers ----

std::expected<std::string, std::string> read_text(const Node& node) {
  // Takes the text of a scalar of whatever type, as written: 080 gives "080", and a value left out
  // gives an empty string.
  if (node.kind != Node::Kind::Scalar) return std::unexpected(invalid_type(node, "a string"));
  return node.text;
}

std::expected<std::uint16_t, std::string> read_u16(const Node& node) {
  return yaml_read_unsigned<std::uint16_t>(node, "u16");
}

std::expected<std::uint32_t, std::string> read_u32(const Node& node) {
  return yaml_read_unsigned<std::uint32_t>(node, "u32");
}

std::expected<std::uint64_t, std::string> read_u64(const Node& node) {
  return yaml_read_unsigned<std::uint64_t>(node, "u64");
}

std::expected<std::int64_t, std::string> read_i64(const Node& node) {
  const auto value = as_integer(node);
  if (!value) return std::unexpected(invalid_type(node, "i64"));
  constexpr auto kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (value->negative) {
    // -2^63 is the one magnitude that has no positive counterpart.
    if (value->magnitude == kMaxPositive + 1) return std::numeric_limits<std::int64_t>::min();
    // The magnitude is at most 2^63 - 1 here, as the parser refuses negatives beyond 2^63 and 2^63
    // itself has just been handled, so neither the cast nor the negation overflows.
    return -static_cast<std::int64_t>(value->magnitude);
  }
  if (value->magnitude > kMaxPositive) return std::unexpected(invalid_value(node, "i64"));
  return static_cast<std::int64_t>(value->magnitude);
}

std::expected<bool, std::string> read_bool(const Node& node) {
  const auto value = as_bool(node);
  if (!value) return std::unexpected(invalid_type(node, "a boolean"));
  return *value;
}

std::expected<double, std::string> read_f64(const Node& node) {
  const auto value = as_float(node);
  if (!value) return std::unexpected(invalid_type(node, "f64"));
  return *value;
}

// Hands each scalar key and its value to on_field, which answers with an error, true for a key it
// owns or false for one it does not know. An empty value counts as a record without fields, so
// finding required fields absent is left to the caller.
std::expected<void, std::string> read_record(const Node& node, std::string_view record, const FieldHandler& on_field) {
  if (node.is_plain_empty()) return {};
  if (node.kind != Node::Kind::Mapping) return std::unexpected(invalid_type(node, record));
  std::set<std::string, std::less<>> seen;
  for (const auto& [key, value] : node.entries) {
    // A collection used as a key cannot name a field, so its entry is passed over without an
    // error.
    if (key.kind != Node::Kind::Scalar) continue;
    // A repeated own key fails before its second value is looked at.
    if (seen.contains(key.text)) return std::unexpected(duplicate_field(key));
    auto own = on_field(key.text, value);
    if (!own) return std::unexpected(own.error());
    // Only keys the handler owns are remembered, so an unknown key may repeat.
    if (*own) seen.insert(key.text);
  }
  return {};
}

}  // namespace vexo::common::yaml
