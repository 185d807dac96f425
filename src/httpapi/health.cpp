#include "httpapi/answers.h"
#include "httpapi/handlers.h"

namespace kelvra::httpapi {

void handleHealth(const Deps&, Request&, ResponseWriter& w) {
  static const Json ok = {{"status", "ok"}};
  writeJSON(w, 200, ok);
}

}  // namespace kelvra::httpapi
