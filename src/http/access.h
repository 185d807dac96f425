// What the server checks of a request before reading its body: the checks
// answer from the header alone, so a client without the token costs no body.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "http/http.h"

namespace kelvra::http {

// Why a request is turned away: the status and the message of its
// {"error": ...} answer.
struct Refusal {
  int status = 403;
  std::string message;
};

// Runs on a request whose header is complete and whose body is still unread
// (`body` is empty); nullopt admits it.
using AccessCheck = std::function<std::optional<Refusal>(const Request& head)>;

}  // namespace kelvra::http
