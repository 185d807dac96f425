// Handlers of the feature files, each taking the dependency bundle.
#pragma once

#include "httpapi/http.h"
#include "httpapi/server.h"

namespace kelvra::httpapi {

using DepsHandler = void (*)(const Deps&, Request&, ResponseWriter&);

void handleHealth(const Deps&, Request&, ResponseWriter&);
void handleFsDirs(const Deps&, Request&, ResponseWriter&);

void handleListProjects(const Deps&, Request&, ResponseWriter&);
void handleCreateProject(const Deps&, Request&, ResponseWriter&);
void handleGetProject(const Deps&, Request&, ResponseWriter&);
void handleUpdateProject(const Deps&, Request&, ResponseWriter&);
void handleGetMemory(const Deps&, Request&, ResponseWriter&);
void handleSaveMemory(const Deps&, Request&, ResponseWriter&);
void handleListMemoryVersions(const Deps&, Request&, ResponseWriter&);
void handleRevertMemory(const Deps&, Request&, ResponseWriter&);
void handleListSkills(const Deps&, Request&, ResponseWriter&);
void handleCreateSkill(const Deps&, Request&, ResponseWriter&);
void handleUpdateSkill(const Deps&, Request&, ResponseWriter&);
void handleListSessions(const Deps&, Request&, ResponseWriter&);
void handleGetSettings(const Deps&, Request&, ResponseWriter&);
void handlePutSettings(const Deps&, Request&, ResponseWriter&);
void handleEvents(const Deps&, Request&, ResponseWriter&);
void handleListAdapters(const Deps&, Request&, ResponseWriter&);
void handleListModels(const Deps&, Request&, ResponseWriter&);
void handleStatic(const Deps&, Request&, ResponseWriter&);

}  // namespace kelvra::httpapi
