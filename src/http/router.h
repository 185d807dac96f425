// Method-and-pattern routing: "GET /api/projects/{id}", "/mcp/" (a subtree),
// "/" (everything). GET patterns also answer HEAD; the most specific match wins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"

namespace kelvra::http {

// The largest request body a route reads unless it asks for more.
inline constexpr size_t kDefaultBodyLimit = 1u << 20;

class Router {
 public:
  // Registers a pattern "[METHOD ]PATH" whose requests may carry up to
  // `body_limit` bytes of body. Panics (aborts) on a malformed pattern:
  // routes are fixed at start-up.
  void Handle(std::string_view pattern, Handler h, size_t body_limit = kDefaultBodyLimit);
  // The body limit of the route a request would reach (the default when none).
  size_t BodyLimit(std::string_view method, std::string_view path) const;
  // Finds the route, fills req.path_values and runs it; 404 plain text when
  // nothing matches.
  void Serve(Request& req, ResponseWriter& w) const;
  size_t Size() const { return routes_.size(); }

 private:
  struct Segment {
    std::string text;
    bool wildcard = false;  // {name}
  };
  struct Route {
    std::string method;  // "" = every method
    std::vector<Segment> segments;
    bool subtree = false;  // pattern ended in "/": matches everything below
    Handler handler;
    size_t body_limit = kDefaultBodyLimit;
  };
  const Route* Find(std::string_view method, const std::vector<std::string_view>& segs) const;
  static bool Match(const Route& r, std::string_view method, const std::vector<std::string_view>& segs);
  static bool MoreSpecific(const Route& a, const Route& b);
  std::vector<Route> routes_;
};

// Splits a path into its segments ("/a/b/" -> "a", "b", "").
std::vector<std::string_view> SplitPath(std::string_view path);

}  // namespace kelvra::http
