// The answer helpers every handler uses: JSON answers, JSON errors, the 404
// for missing records, and reading the request body.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "httpapi/http.h"

namespace kelvra::httpapi {

void writeJSON(ResponseWriter& w, int status, const Json& value);
void writeJSON(ResponseWriter& w, int status, const nlohmann::json& value);
void writeErr(ResponseWriter& w, int status, std::string_view message);
// 404 with `message` when err is the store's not-found error, else 500 with its text.
void notFoundOr500(ResponseWriter& w, const Error& err, std::string_view message);
// The plain-text "404 page not found" of paths nothing serves.
void writePlainNotFound(ResponseWriter& w);

// Reads one JSON value from the body (records read their members with
// ReadMember from core/json.h; an empty body fails with "EOF").
inline Result<Json> decode(const Request& req) { return DecodeBody(req.body); }
inline Result<std::map<std::string, std::string>> decodeStringMap(const Request& req) {
  return DecodeStringMap(req.body);
}

}  // namespace kelvra::httpapi
