// The answer helpers every handler uses: JSON answers, JSON errors with the
// status their kind calls for, and the plain 404 of paths nothing serves.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "http/http.h"

namespace kelvra::http {

void WriteJSON(ResponseWriter& w, int status, const Json& value);
void WriteJSON(ResponseWriter& w, int status, const nlohmann::json& value);
// {"error": message} with the status.
void WriteErr(ResponseWriter& w, int status, std::string_view message);

// The HTTP status of an error by its kind: not found 404, bad input 400,
// already resolved 409, unavailable 503, anything else 500.
int StatusFor(const Error& err);
// WriteErr with StatusFor(err) and the error's full text.
void WriteError(ResponseWriter& w, const Error& err);
// 404 with `message` when err is the store's not-found error, else as WriteError.
void NotFoundOr500(ResponseWriter& w, const Error& err, std::string_view message);

// The plain-text "404 page not found" of paths nothing serves.
void WritePlainNotFound(ResponseWriter& w);

}  // namespace kelvra::http
