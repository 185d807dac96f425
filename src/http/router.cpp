/*
 * Picks the handler for a request by method and path. Handle turns a pattern into segments and
 * appends a route; Find tests a split path against every route and keeps the most specific match.
 * BodyLimit and Serve both go through Find, so the limit and the handler come from the same route.
 * Handle takes no lock, so routes must be registered before requests are served from other
 * threads.
 */
#include "http/router.h"

#include <cstdio>
#include <cstdlib>

#include "http/answers.h"

namespace kelvra::http {

// The pieces are views into `path`, which must outlive them. "/a/b" gives "a", "b"; "/a/" gives
// "a", "" and "/" gives one empty piece, which keeps a trailing slash visible to the matching. A
// path without a leading slash gives no pieces.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path[0] != '/') return out;
  size_t i = 1;
  for (;;) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) {
      out.push_back(path.substr(i));
      break;
    }
    out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

void Router::Handle(std::string_view pattern, Handler h, size_t body_limit) {
  Route r;
  auto sp = pattern.find(' ');
  std::string_view path = pattern;
  if (sp != std::string_view::npos) {
    r.method = std::string(pattern.substr(0, sp));
    path = pattern.substr(sp + 1);
  }
  if (path.empty() || path[0] != '/') {
    // Stops the process, so a mistyped pattern cannot leave a route silently missing.
    std::fprintf(stderr, "router: padrão inválido: %.*s\n", static_cast<int>(pattern.size()), pattern.data());
    std::abort();
  }
  auto segs = SplitPath(path);
  // "/files/" becomes the segment "files" plus the subtree flag. "/" becomes a subtree without
  // segments, which matches every path that starts with a slash.
  if (!segs.empty() && segs.back().empty()) {
    r.subtree = true;
    segs.pop_back();
  }
  for (auto s : segs) {
    Segment seg;
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
      seg.wildcard = true;
      seg.text = std::string(s.substr(1, s.size() - 2));
    } else {
      seg.text = std::string(s);
    }
    r.segments.push_back(std::move(seg));
  }
  r.handler = std::move(h);
  r.body_limit = body_limit;
  routes_.push_back(std::move(r));
}

bool Router::Match(const Route& r, std::string_view method, const std::vector<std::string_view>& segs) {
  // A GET route also answers HEAD, and a route without a method answers all of them.
  if (!r.method.empty() && r.method != method && !(r.method == "GET" && method == "HEAD")) return false;
  if (r.subtree) {
    if (segs.size() < r.segments.size() + 1) return false;  // "/mcp/" needs the trailing part
  } else if (segs.size() != r.segments.size()) {
    return false;
  }
  for (size_t i = 0; i < r.segments.size(); ++i) {
    if (r.segments[i].wildcard) {
      // A wildcard needs some text: "/users/" does not match "/users/{id}".
      if (segs[i].empty()) return false;
    } else if (r.segments[i].text != segs[i]) {
      return false;
    }
  }
  return true;
}

// a is more specific than b when, segment by segment, it names a literal where
// b has a wildcard; an exact pattern beats a subtree; a longer subtree beats a
// shorter one; a method beats none.
bool Router::MoreSpecific(const Route& a, const Route& b) {
  size_t n = std::min(a.segments.size(), b.segments.size());
  for (size_t i = 0; i < n; ++i) {
    // The leftmost difference decides: for the path "/a/b", "/a/{x}" beats "/{y}/b".
    if (a.segments[i].wildcard != b.segments[i].wildcard) return !a.segments[i].wildcard;
  }
  if (a.subtree != b.subtree) return !a.subtree;
  if (a.segments.size() != b.segments.size()) return a.segments.size() > b.segments.size();
  if (a.method.empty() != b.method.empty()) return !a.method.empty();
  // A tie: Find then keeps the route registered first.
  return false;
}

const Router::Route* Router::Find(std::string_view method, const std::vector<std::string_view>& segs) const {
  const Route* best = nullptr;
  for (const auto& r : routes_) {
    if (!Match(r, method, segs)) continue;
    if (!best || MoreSpecific(r, *best)) best = &r;
  }
  return best;
}

size_t Router::BodyLimit(std::string_view method, std::string_view path) const {
  const Route* r = Find(method, SplitPath(path));
  // A path without a route gets the default limit; Serve answers it with not found.
  return r ? r->body_limit : kDefaultBodyLimit;
}

void Router::Serve(Request& req, ResponseWriter& w) const {
  auto segs = SplitPath(req.path);
  const Route* best = Find(req.method, segs);
  if (!best) {
    WritePlainNotFound(w);
    return;
  }
  // Values of an earlier match must not show through in this handler.
  req.path_values.clear();
  // Match made sure there are at least as many pieces as segments, so segs[i] is in range.
  // "/users/{id}" on "/users/42" stores id = "42"; what follows a subtree's own segments is not
  // stored.
  for (size_t i = 0; i < best->segments.size(); ++i)
    if (best->segments[i].wildcard) req.path_values[best->segments[i].text] = std::string(segs[i]);
  best->handler(req, w);
}

}  // namespace kelvra::http
