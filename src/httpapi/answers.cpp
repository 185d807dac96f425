/*
 * Builds the answers that handlers send. Both writeJSON overloads end in writeEncoded, and the
 * error helpers reach it through writeJSON, so the content type and the order header, status, body
 * are kept in one place. The plain-text 404 is written separately.
 */
#include "httpapi/answers.h"

namespace kelvra::httpapi {

namespace {
void writeEncoded(ResponseWriter& w, int status, const std::string& body) {
  w.SetHeader("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(body);
}
}  // namespace

void writeJSON(ResponseWriter& w, int status, const Json& value) { writeEncoded(w, status, EncodeAnswer(value)); }

void writeJSON(ResponseWriter& w, int status, const nlohmann::json& value) {
  writeEncoded(w, status, EncodeAnswer(value));
}

void writeErr(ResponseWriter& w, int status, std::string_view message) {
  Json j = Json::object();
  // Going through a Json value escapes quotes and line breaks in the message.
  j["error"] = std::string(message);
  writeJSON(w, status, j);
}

void notFoundOr500(ResponseWriter& w, const Error& err, std::string_view message) {
  if (err.Is(ErrorKind::NoRows)) writeErr(w, 404, message);
  else writeErr(w, 500, err.Text());
}

void writePlainNotFound(ResponseWriter& w) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  // Tells browsers not to guess another content type from the body.
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(404);
  w.Write("404 page not found\n");
}

}  // namespace kelvra::httpapi
