// Handlers of the feature files, each taking the dependency bundle.
#pragma once

#include "httpapi/http.h"
#include "httpapi/server.h"

namespace kelvra::httpapi {

using DepsHandler = void (*)(const Deps&, Request&, ResponseWriter&);

// The handlers declared here share the DepsHandler signature, so a pointer to one fits wherever
// that type is taken. They return nothing: success and failure alike are reported through the
// ResponseWriter. A definition with other parameters would be a separate overload, and using the
// declared one would then fail at link time.
void handleHealth(const Deps&, Request&, ResponseWriter&);
void handleFsDirs(const Deps&, Request&, ResponseWriter&);

// These names have external linkage, so a definition belongs directly in kelvra::httpapi; inside
// an unnamed namespace it would be a different function.
void handleListProjects(const Deps&, Request&, ResponseWriter&);
// The const on Deps covers the bundle itself, not the services its pointers lead to, so a handler
// can still change state through them.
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
void handleLaunchProjectSession(const Deps&, Request&, ResponseWriter&);
void handleLaunchFreeSession(const Deps&, Request&, ResponseWriter&);
void handleKillSession(const Deps&, Request&, ResponseWriter&);
void handleActiveSessions(const Deps&, Request&, ResponseWriter&);
void handleClassifySession(const Deps&, Request&, ResponseWriter&);
void handlePromoteSession(const Deps&, Request&, ResponseWriter&);
void handleTerminal(const Deps&, Request&, ResponseWriter&);
void handleHandoff(const Deps&, Request&, ResponseWriter&);
// The first prompt of a continued session: memory, summary, skill names.
std::string buildHandoffPrimer(const Deps& d, const std::string& project_id, const std::string& summary);
void handleGetSettings(const Deps&, Request&, ResponseWriter&);
void handleGetAllSettings(const Deps&, Request&, ResponseWriter&);
void handleAddProjectDirs(const Deps&, Request&, ResponseWriter&);
void handlePutSettings(const Deps&, Request&, ResponseWriter&);
void handleEvents(const Deps&, Request&, ResponseWriter&);
void handleListAdapters(const Deps&, Request&, ResponseWriter&);
void handleListModels(const Deps&, Request&, ResponseWriter&);
void handleStatic(const Deps&, Request&, ResponseWriter&);

}  // namespace kelvra::httpapi
