// The session list endpoint.
#include "httpapi/answers.h"
#include "httpapi/handlers.h"
#include "store/record_json.h"
#include "store/sessions.h"

namespace kelvra::httpapi {

void handleListSessions(const Deps& d, Request& req, ResponseWriter& w) {
  auto list = store::ListSessions(*d.Store, req.Query("project_id"));
  if (!list) return writeErr(w, 500, list.error().Text());
  writeJSON(w, 200, store::ToJsonList(*list));
}

}  // namespace kelvra::httpapi
