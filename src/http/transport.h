// Serves HTTP/1.1 on an already listening socket: headers and bodies are
// read without a thread, each whole request is served on a thread of its own.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "core/error.h"
#include "http/access.h"
#include "http/http.h"
#include "http/router.h"

namespace kelvra::http {

// What one client may hold of the server: bounded so that idle or slow
// connections and large bodies cannot starve it.
struct ServeLimits {
  // The largest body of a request, by method and path (413 beyond it).
  std::function<size_t(std::string_view method, std::string_view path)> body_limit;
  // Checks run on each request's header before any of its body is read; a
  // refusal is answered {"error": message} and the connection closed.
  AccessCheck admit;
  size_t max_connections = 512;        // requests served at once; more are answered 503 and closed
  size_t max_open_connections = 4096;  // sockets held, idle ones too (within the descriptor limit); more get 503
  std::chrono::milliseconds header_timeout{10000};  // a request's header must arrive within this
  std::chrono::milliseconds idle_timeout{60000};    // a kept-alive connection may wait this long between requests
  std::chrono::milliseconds body_timeout{60000};    // a request's body must arrive within this
};

// Accepts connections until accepting fails for good; returns that error.
Status ServeHTTP(int listen_fd, Handler handler, ServeLimits limits = {});

}  // namespace kelvra::http
