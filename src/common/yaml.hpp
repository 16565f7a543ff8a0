#pragma once
// A strict YAML reader and emitter over libyaml's event API. The reader keeps what record reading needs
// and generic YAML libraries lose: the scalar style (so `key:` differs from `key: ~`), the exact text of
// every scalar, and repeated mapping keys. The emitter writes exact key orders and the quoting chosen by
// the caller.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexo::common::yaml {

struct Node {
  enum class Kind { Scalar, Mapping, Sequence };
  enum class Style { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

  Kind kind = Kind::Scalar;
  Style style = Style::Plain;                  // scalars only
  std::string tag;                             // explicit tag as written ("!!str"), else empty
  std::string text;                            // scalars: the exact text after YAML's own unescaping
  std::vector<std::pair<Node, Node>> entries;  // mappings, in document order, repeated keys kept
  std::vector<Node> items;                     // sequences
  std::size_t line = 0;                        // 1-based position of the node's start (0 when built in code)
  std::size_t column = 0;

  // Declared here and defaulted in yaml.cpp: implicit (constexpr) ones make clang instantiate the destructor of
  // `entries` while std::pair<Node, Node> is still incomplete, which it refuses.
  Node();
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
  ~Node();

  // Builders for the emitter.
  static Node scalar(std::string text, Style style = Style::Plain);
  // A scalar that reads back as exactly this text: plain when that is unambiguous, a literal block when the
  // text has a line break, single-quoted otherwise (e.g. "1.0", "true", "~", "" or a leading "- "), and
  // double-quoted when only escapes can carry it (tabs, carriage returns, control characters).
  static Node text_scalar(std::string_view text);
  static Node mapping();
  static Node sequence();
  // Appends a mapping entry with a plain key; returns the value for chaining nested builds.
  Node& add(std::string key, Node value);
  Node& push(Node item);

  bool is_plain_empty() const;  // a plain scalar with no text and no tag: `key:` with nothing after it
  bool is_null() const;         // a plain ~, null, Null, NULL or empty scalar (or the !!null tag)
};

// Parses text that must hold exactly one document (none, or a second one, is an error). Aliases are
// replaced by copies of their anchored node; expansion is bounded against alias bombs: the copies made for
// aliases may weigh at most kMaxAliasExpansion, each copied node counting 64 plus its text and tag bytes.
// Collections may nest at most kMaxDepth levels deep.
inline constexpr std::size_t kMaxAliasExpansion = 8u << 20;
inline constexpr std::size_t kMaxDepth = 256;
std::expected<Node, std::string> parse_document(std::string_view text);

// Writes one document: block style for non-empty collections, [] and {} for empty ones, scalars in their
// given style. No comments, no explicit document markers. Lines end in "\n".
std::expected<std::string, std::string> emit(const Node& document);

// ---- Typed reading, with error texts in one consistent form ----
// Messages look like `invalid type: sequence, expected struct Config at line 2 column 3`,
// `invalid value: integer `70000`, expected u16 at line 4 column 7`, `duplicate field `Port` at line 5 column 1`.
// invalid_type, invalid_value and duplicate_field already end with the node's position (see `at`).

// How a node is described in an invalid-type message: "map", "sequence", "unit value" (null),
// "string \"abc\"", "integer `5`", "floating point `1.5`", "boolean `true`".
std::string describe(const Node& node);
std::string invalid_type(const Node& node, std::string_view expected);
std::string invalid_value(const Node& node, std::string_view expected);
std::string duplicate_field(const Node& key_node);
std::string missing_field(std::string_view key);
// Appends " at line L column C" when the node has a position.
std::string at(const Node& node, std::string message);

// Plain-scalar resolution: integers in decimal or 0x/0o/0b form with an optional sign (no leading zeros,
// never quoted) whose value fits i64 or u64, floats (including .inf, -.inf, .nan; no leading zeros either),
// booleans true/True/TRUE/false/False/FALSE. Only untagged plain scalars resolve, or scalars tagged !!int,
// !!float, !!bool; anything else (quoted, !!str, other tags) is text.
struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;
};
std::optional<Integer> as_integer(const Node& node);
std::optional<double> as_float(const Node& node);  // integers count as floats too
std::optional<bool> as_bool(const Node& node);
// The shortest text that reads back as the same double and as a float, never an integer: 5.0, 0.5, 1.75,
// 1e+20, .inf, -.inf, .nan. Write it as a plain scalar.
std::string format_float(double value);

// Readers for field values. Text accepts any scalar and keeps its exact text; mappings and sequences
// are an invalid type. Integer readers fail with invalid type for non-integers and with invalid value
// (naming u16, u32, u64 or i64) for integers out of range, negative ones included.
std::expected<std::string, std::string> read_text(const Node& node);
std::expected<std::uint16_t, std::string> read_u16(const Node& node);
std::expected<std::uint32_t, std::string> read_u32(const Node& node);
std::expected<std::uint64_t, std::string> read_u64(const Node& node);
std::expected<std::int64_t, std::string> read_i64(const Node& node);
std::expected<bool, std::string> read_bool(const Node& node);
std::expected<double, std::string> read_f64(const Node& node);

// Reads a record: a mapping is walked entry by entry; a plain empty scalar counts as an empty mapping;
// anything else fails with invalid type naming `record` (e.g. "struct SecurityConfig"). For each entry the
// callback gets the key text and value and returns true when the key is one of the record's own, false to
// skip it. A record key that occurs twice fails with the duplicate-field message; unknown keys are never
// checked. Non-scalar keys are skipped.
using FieldHandler = std::function<std::expected<bool, std::string>(std::string_view key, const Node& value)>;
std::expected<void, std::string> read_record(const Node& node, std::string_view record, const FieldHandler& on_field);

}  // namespace vexo::common::yaml
