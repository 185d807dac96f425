// Handlers of the feature files, each taking the dependency bundle.
#pragma once

#include "httpapi/http.h"
#include "httpapi/server.h"

namespace kelvra::httpapi {

using DepsHandler = void (*)(const Deps&, Request&, ResponseWriter&);

void handleHealth(const Deps&, Request&, ResponseWriter&);
void handleFsDirs(const Deps&, Request&, ResponseWriter&);
void handleStatic(const Deps&, Request&, ResponseWriter&);

}  // namespace kelvra::httpapi
