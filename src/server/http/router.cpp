/*
 * Turns a method and path into one of five outcomes by walking two match trees, one for the outer
 * routes and one for the API table. The constructor fills both trees from the static tables and
 * stores table indexes rather than routes, so a match leads back to its table row. Resolving first
 * picks the tree by prefix, then finds a node by path alone, and only then looks for the method on
 * that node. That order separates an unknown path (Fallback) from a known path with the wrong
 * method (MethodNotAllowed). Parameter values are collected during the walk and paired with their
 * names afterwards.
 */
#include "server/http/router.hpp"

#include <array>
#include <map>
#include <optional>

#include "common/text.hpp"
#include "server/http/pagination.hpp"

namespace vexo::server {

// The match tree's node; outside the anonymous namespace because Router::Trie holds one.
struct RouterNode {
  struct Entry {
    Method method;
    // Position in outer_routes() or api_routes(), depending on which tree holds the node.
    std::size_t index;
  };
  // The transparent comparator lets the walk look up a string_view without building a string.
  std::map<std::string, std::unique_ptr<RouterNode>, std::less<>> literals;
  std::unique_ptr<RouterNode> param;
  std::unique_ptr<RouterNode> tail;
  std::vector<Entry> methods;
  Guard guard = Guard::None;
};

namespace {

// Empty segments are kept, so "/a/" gives "a" and "" and does not match the pattern "/a". The path
// must not be empty, because substr(1) would throw; match() checks this first. The results are
// views into the given path.
std::vector<std::string_view> router_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 1;  // after the leading "/"
  while (true) {
    const auto slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

bool router_is_param(std::string_view segment) {
  // The size check leaves "{}" a literal segment.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}
bool router_is_tail(std::string_view segment) { return router_is_param(segment) && segment[1] == '*'; }

// Walks the segments from position i; literal children first, then a parameter, then a tail. A branch
// that ends on a node without methods is abandoned in favour of the next kind.
const RouterNode* router_walk(const RouterNode& node, std::string_view path,
                              const std::vector<std::string_view>& segments, std::size_t i,
                              std::vector<std::string_view>& values) {
  // Only the presence of methods counts here, not which ones: a literal path that lacks the
  // requested method still wins over a parameter and ends in a 405.
  if (i == segments.size()) return node.methods.empty() ? nullptr : &node;
  const std::string_view segment = segments[i];
  if (const auto it = node.literals.find(segment); it != node.literals.end()) {
    // With "/a/b/c" and "/a/{x}/d", the path "/a/b/d" enters literal "b", fails there, and is then
    // matched through the parameter. A failed branch leaves values as it found it.
    if (const auto* found = router_walk(*it->second, path, segments, i + 1, values)) return found;
  }
  if (node.param && !segment.empty()) {
    values.push_back(segment);
    if (const auto* found = router_walk(*node.param, path, segments, i + 1, values)) return found;
    values.pop_back();
  }
  if (node.tail && !node.tail->methods.empty()) {
    // Works only because the segments are views into this same path. For a tail below "/files",
    // the path "/files/a/b" gives offset 7 and the rest "a/b"; "/files/" leaves an empty rest and
    // does not match.
    const auto offset = static_cast<std::size_t>(segment.data() - path.data());
    const std::string_view rest = path.substr(offset);
    if (!rest.empty()) {
      values.push_back(rest);
      return node.tail.get();
    }
  }
  return nullptr;
}

std::vector<std::string_view> router_param_names(std::string_view pattern) {
  std::vector<std::string_view> names;
  for (const auto segment : router_segments(pattern)) {
    if (router_is_tail(segment)) {
      // "{*path}" has 7 characters, so this takes 4 from position 2: "path".
      names.push_back(segment.substr(2, segment.size() - 3));
    } else if (router_is_param(segment)) {
      names.push_back(segment.substr(1, segment.size() - 2));
    }
  }
  return names;
}

std::string router_allow(const RouterNode& node) {
  constexpr std::array kOrder = {Method::Get, Method::Head, Method::Post, Method::Put, Method::Delete, Method::Patch};
  std::string allow;
  for (const auto method : kOrder) {
    bool listed = false;
    for (const auto& entry : node.methods) {
      // A GET route also lists HEAD, matching what router_pick accepts. Output follows kOrder, not
      // the order of registration.
      listed = listed || entry.method == method || (method == Method::Head && entry.method == Method::Get);
    }
    if (!listed) continue;
    if (!allow.empty()) allow += ',';
    allow += method_name(method);
  }
  return allow;
}

std::optional<std::size_t> router_pick(const RouterNode& node, std::optional<Method> method, bool& head) {
  head = false;
  if (!method) return std::nullopt;
  // An exact entry is sought first, so a registered HEAD route takes precedence over answering
  // through GET.
  for (const auto& entry : node.methods) {
    if (entry.method == *method) return entry.index;
  }
  if (*method != Method::Head) return std::nullopt;
  for (const auto& entry : node.methods) {
    if (entry.method == Method::Get) {
      head = true;
      return entry.index;
    }
  }
  return std::nullopt;
}

}  // namespace

struct Router::Trie {
  RouterNode root;

  void add(Method method, std::string_view pattern, std::size_t index, Guard guard) {
    RouterNode* node = &root;
    for (const auto segment : router_segments(pattern)) {
      std::unique_ptr<RouterNode>* next = nullptr;
      if (router_is_tail(segment)) {
        // A tail must be the pattern's last segment, since the walk never descends below a tail
        // node.
        next = &node->tail;
      } else if (router_is_param(segment)) {
        // Patterns that differ only in a parameter's name share this node, which is why names are
        // kept per route and not in the tree.
        next = &node->param;
      } else {
        next = &node->literals[std::string(segment)];
      }
      if (!*next) *next = std::make_unique<RouterNode>();
      node = next->get();
    }
    node->methods.push_back({method, index});
    // Routes on one path share this field and the last one added sets it. It is read only for a
    // 405; a matched route carries its own guard.
    node->guard = guard;
  }

  const RouterNode* match(std::string_view path, std::vector<std::string_view>& values) const {
    if (path.empty() || path.front() != '/') return nullptr;
    return router_walk(root, path, router_segments(path), 0, values);
  }
};

Target split_target(std::string_view target) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return {target, {}};
  return {target.substr(0, question), target.substr(question + 1)};
}

Router::Router() : outer_(std::make_unique<Trie>()), api_(std::make_unique<Trie>()) {
  const auto outer = outer_routes();
  for (std::size_t i = 0; i < outer.size(); ++i) outer_->add(outer[i].method, outer[i].path, i, Guard::None);
  const auto api = api_routes();
  api_param_names_.reserve(api.size());
  for (std::size_t i = 0; i < api.size(); ++i) {
    api_->add(api[i].method, api[i].path, i, api[i].guard);
    // Must stay parallel to api_routes(), as resolve() uses one index for both.
    api_param_names_.push_back(router_param_names(api[i].path));
  }
}

// Defaulted here, where Trie is complete, as unique_ptr needs that to delete it.
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Resolution Router::resolve(std::string_view method_text, std::string_view path) const {
  const auto method = parse_method(method_text);
  std::vector<std::string_view> values;
  bool head = false;

  // The slash is required, so "/api/v1" and "/api/v1x" go to the outer tree.
  const bool under_api =
      path.starts_with(kApiPrefix) && path.size() > kApiPrefix.size() && path[kApiPrefix.size()] == '/';
  if (under_api) {
    const std::string_view rest = path.substr(kApiPrefix.size());
    const RouterNode* node = api_->match(rest, values);
    // An unmatched API path is not tried against the outer routes.
    if (!node) return Fallback{};
    const auto index = router_pick(*node, method, head);
    if (!index) return MethodNotAllowed{router_allow(*node), true, node->guard};
    const ApiRoute& route = api_routes()[*index];
    ApiMatch match{&route, {}, head};
    const auto& names = api_param_names_[*index];
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
      // Decoding comes after splitting, so an encoded "%2F" stays inside its value and cannot
      // change which route matches.
      std::string value = percent_decode(values[i], false);
      if (!common::text::is_valid_utf8(value)) {
        return BadPath{"Invalid URL: path parameter `" + std::string(names[i]) + "` is not valid UTF-8"};
      }
      match.params.push_back({std::string(names[i]), std::move(value)});
    }
    return match;
  }

  const RouterNode* node = outer_->match(path, values);
  if (!node) return Fallback{};
  const auto index = router_pick(*node, method, head);
  if (!index) return MethodNotAllowed{router_allow(*node), false, Guard::None};
  return OuterMatch{&outer_routes()[*index], head};
}

}  // namespace vexo::server
