/*
 * Builds the replies handlers send. JSON answers of either JSON type meet in WriteEncoded, and
 * errors become a one-field object whose status is derived from the error's kind, so handlers need
 * not choose one.
 */
#include "http/answers.h"

namespace kelvra::http {
namespace {
void WriteEncoded(ResponseWriter& w, int status, const std::string& body) {
  w.SetHeader("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(body);
}
}  // namespace

void WriteJSON(ResponseWriter& w, int status, const Json& value) { WriteEncoded(w, status, EncodeAnswer(value)); }

void WriteJSON(ResponseWriter& w, int status, const nlohmann::json& value) {
  WriteEncoded(w, status, EncodeAnswer(value));
}

void WriteErr(ResponseWriter& w, int status, std::string_view message) {
  Json j = Json::object();
  j["error"] = std::string(message);
  WriteJSON(w, status, j);
}

// Conflict shares 409 with AlreadyResolved; a kind not tested here falls through to 500.
int StatusFor(const Error& err) {
  if (err.Is(ErrorKind::NoRows)) return 404;
  if (err.Is(ErrorKind::Invalid)) return 400;
  if (err.Is(ErrorKind::AlreadyResolved) || err.Is(ErrorKind::Conflict)) return 409;
  if (err.Is(ErrorKind::Unavailable)) return 503;
  return 500;
}

void WriteError(ResponseWriter& w, const Error& err) { WriteErr(w, StatusFor(err), err.Text()); }

// `message` replaces the error's text only for a missing row; an Invalid error still answers 400
// in its own words.
void NotFoundOr500(ResponseWriter& w, const Error& err, std::string_view message) {
  if (err.Is(ErrorKind::NoRows))
    WriteErr(w, 404, message);
  else
    WriteError(w, err);
}

void WritePlainNotFound(ResponseWriter& w) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  // Tells browsers not to guess another content type from the body.
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(404);
  w.Write("404 page not found\n");
}

}  // namespace kelvra::http
