// Serves HTTP/1.1 on an already listening socket, one thread per connection.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "core/error.h"
#include "http/http.h"
#include "http/router.h"

namespace kelvra::http {

// What one client may hold of the server: bounded so that idle or slow
// connections and large bodies cannot starve it.
struct ServeLimits {
  // The largest body of a request, by method and path (413 beyond it).
  std::function<size_t(std::string_view method, std::string_view path)> body_limit;
  size_t max_connections = 512;                      // more are answered 503 and closed
  std::chrono::milliseconds header_timeout{10000};   // a request's header must arrive within this
  std::chrono::milliseconds idle_timeout{60000};     // a kept-alive connection may wait this long between requests
  std::chrono::milliseconds body_timeout{60000};     // a request's body must arrive within this
};

// Accepts connections until accepting fails for good; returns that error.
Status ServeHTTP(int listen_fd, Handler handler, ServeLimits limits = {});

}  // namespace kelvra::http
