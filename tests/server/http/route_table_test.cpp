/*
 * Checks the table of API routes against the router that serves it. One test turns each pattern
 * into a concrete path, resolves it and expects to get back the same table entry with the same
 * parameters. Another compares the groups and guards with fixed lists, so a change of protection
 * in the table has to be repeated here. The last covers the conversion between methods and their
 * names.
 */
#include "server/http/route_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "server/http/router.hpp"

namespace vexo::server {
namespace {

// A concrete request path for a route pattern: every parameter gets a distinct value.
std::string concrete_path(std::string_view pattern, std::vector<PathParam>& params) {
  // "/notifications/{id}/read" becomes "/notifications/v0/read" and adds the parameter id = v0.
  // The counter n is shared by both kinds of parameter, so swapped values would show up.
  std::string out;
  // Patterns start with a slash, so the first segment begins at 1.
  std::size_t start = 1;
  int n = 0;
  while (start <= pattern.size()) {
    auto slash = pattern.find('/', start);
    // The last segment has no slash after it. Using the size as its end also moves start past the
    // end below, which stops the loop.
    if (slash == std::string_view::npos) slash = pattern.size();
    const std::string_view segment = pattern.substr(start, slash - start);
    out += '/';
    // Has to be tested before the plain "{", which would match a wildcard as well.
    if (segment.starts_with("{*")) {
      // The slash inside the value proves that a wildcard takes in more than one segment.
      const std::string value = "dir" + std::to_string(n++) + "/file.txt";
      // Cuts off "{*" and "}": three characters in all, starting at offset 2. The plain form below
      // loses two.
      params.push_back({std::string(segment.substr(2, segment.size() - 3)), value});
      out += value;
    } else if (segment.starts_with("{")) {
      const std::string value = "v" + std::to_string(n++);
      params.push_back({std::string(segment.substr(1, segment.size() - 2)), value});
      out += value;
    } else {
      out += segment;
    }
    start = slash + 1;
  }
  return out;
}

TEST(RouteTableTest, EveryRouteIsReachedAtItsOwnPathWithItsParameters) {
  const Router router;
  std::set<std::pair<Method, std::string_view>> seen;
  for (const auto& route : api_routes()) {
    SCOPED_TRACE(std::string(method_name(route.method)) + " " + std::string(route.path));
    // insert reports false in second when the same method and path were already there.
    EXPECT_TRUE(seen.insert({route.method, route.path}).second) << "registered twice";
    std::vector<PathParam> params;
    const std::string path = "/api/v1" + concrete_path(route.path, params);
    const auto resolution = router.resolve(method_name(route.method), path);
    const auto* match = std::get_if<ApiMatch>(&resolution);
    ASSERT_NE(match, nullptr) << path;
    // Compares addresses, not contents. The loop must therefore use references into the table,
    // since a copied route would never be equal.
    EXPECT_EQ(match->route, &route);
    EXPECT_EQ(match->params, params);
    // head stays false because the request used the route's own method, not HEAD served by a GET
    // route.
    EXPECT_FALSE(match->head);
  }
  // Adding or removing a route means changing this number too.
  EXPECT_EQ(seen.size(), 181u);
}

TEST(RouteTableTest, GroupsAndGuardsAreThoseOfTheSignInUserAndOtherRoutes) {
  std::set<std::string> public_routes;
  std::set<std::string> user_routes;
  std::set<std::string> unguarded;
  std::set<std::string> optional_bearer;
  // Holds the guard of the first route seen for a path. try_emplace leaves an existing entry
  // alone, so later methods of that path are compared with the first.
  std::map<std::string_view, Guard> guard_of_path;
  for (const auto& route : api_routes()) {
    const std::string key = std::string(method_name(route.method)) + " " + std::string(route.path);
    if (route.group == RouteGroup::Public) public_routes.insert(key);
    if (route.group == RouteGroup::User) user_routes.insert(key);
    if (route.guard == Guard::None) unguarded.insert(key);
    if (route.guard == Guard::RateLimitOptionalBearer) optional_bearer.insert(key);
    // The guard runs before a 405 too, so all methods of one path must share it.
    const auto [it, inserted] = guard_of_path.try_emplace(route.path, route.guard);
    EXPECT_EQ(it->second, route.guard) << key;
    if (route.group == RouteGroup::Public) {
      // Both guards allowed here include the rate limit, so no route of the public group goes
      // uncounted.
      EXPECT_TRUE(route.guard == Guard::RateLimit || route.guard == Guard::RateLimitOptionalBearer) << key;
    } else {
      // RateLimitOptionalBearer is still possible outside the public group: POST /setup/admin has
      // it.
      EXPECT_NE(route.guard, Guard::RateLimit) << key;
    }
  }
  // Whole sets are compared, so an extra route fails the test just as a missing one does.
  EXPECT_EQ(public_routes,
            (std::set<std::string>{"POST /auth/login", "POST /auth/register", "POST /auth/refresh", "POST /auth/forgot",
                                   "POST /auth/reset", "POST /auth/verify", "POST /auth/resend"}));
  EXPECT_EQ(user_routes,
            (std::set<std::string>{"GET /user/me", "PUT /user/me", "DELETE /user/me", "POST /user/me/change-password",
                                   "GET /notifications", "PUT /notifications/{id}/read", "PUT /notifications/read-all",
                                   "DELETE /notifications/{id}", "GET /notifications/unread-count"}));
  // These two paths are reached with neither a token nor a rate limit, so a new entry here opens a
  // route to anyone who passes the host check.
  EXPECT_EQ(unguarded, (std::set<std::string>{"GET /integrations/oauth/callback", "GET /auth/config"}));
  EXPECT_EQ(optional_bearer, (std::set<std::string>{"POST /auth/register", "POST /setup/admin"}));
}

TEST(RouteTableTest, MethodNamesRoundTripAndOnlyExactNamesParse) {
  for (const auto method :
       {Method::Get, Method::Head, Method::Post, Method::Put, Method::Delete, Method::Patch, Method::Options}) {
    EXPECT_EQ(parse_method(method_name(method)), method);
  }
  // Method names are case-sensitive in HTTP, so "get" is not GET.
  EXPECT_EQ(parse_method("get"), std::nullopt);
  EXPECT_EQ(parse_method("PROPFIND"), std::nullopt);
}

}  // namespace
}  // namespace vexo::server
