// Serves HTTP/1.1 on an already listening socket, one thread per connection.
#pragma once

#include "core/error.h"
#include "http/http.h"

namespace kelvra::http {

// Accepts connections until accepting fails for good; returns that error.
Status ServeHTTP(int listen_fd, Handler handler);

// Largest request body read into memory.
inline constexpr size_t kMaxBodyBytes = 64u << 20;

}  // namespace kelvra::http
