// What every feature file of the API shares: the names of the HTTP frame and
// the registration function of each feature area.
#pragma once

#include "http/answers.h"
#include "http/body.h"
#include "http/http.h"
#include "http/router.h"
#include "httpapi/server.h"

namespace kelvra::httpapi {

using http::DecodeMembers;
using http::DecodeOptionalMembers;
using http::NotFoundOr500;
using http::Request;
using http::ResponseWriter;
using http::Router;
using http::WriteErr;
using http::WriteError;
using http::WriteJSON;

// A handler of a feature file bound to the dependency bundle.
using DepsHandler = void (*)(const Deps&, Request&, ResponseWriter&);
inline http::Handler Bind(const Deps& d, DepsHandler h) {
  return [&d, h](Request& req, ResponseWriter& w) { h(d, req, w); };
}

void RegisterHealthRoutes(Router& r, const Deps& d);
void RegisterFsRoutes(Router& r, const Deps& d);
void RegisterProjectRoutes(Router& r, const Deps& d);
void RegisterSkillRoutes(Router& r, const Deps& d);
void RegisterSkillLineageRoutes(Router& r, const Deps& d);
void RegisterPipelineRoutes(Router& r, const Deps& d);
void RegisterSkillPackageRoutes(Router& r, const Deps& d);
void RegisterSessionRoutes(Router& r, const Deps& d);
void RegisterTerminalRoutes(Router& r, const Deps& d);
void RegisterHandoffRoutes(Router& r, const Deps& d);
void RegisterSuggestionRoutes(Router& r, const Deps& d);
void RegisterLearningRoutes(Router& r, const Deps& d);
void RegisterSearchRoutes(Router& r, const Deps& d);
void RegisterSecretRoutes(Router& r, const Deps& d);
void RegisterRetentionRoutes(Router& r, const Deps& d);
void RegisterRetroRoutes(Router& r, const Deps& d);
void RegisterChatRoutes(Router& r, const Deps& d);
void RegisterSettingsRoutes(Router& r, const Deps& d);
void RegisterAdapterRoutes(Router& r, const Deps& d);
void RegisterEventRoutes(Router& r, const Deps& d);
void RegisterStaticRoutes(Router& r, const Deps& d);

}  // namespace kelvra::httpapi
