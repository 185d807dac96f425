// The knowledge services, by what they serve: project memory, skills,
// projects, the review queue and auto-apply. Each is built on its own (see
// main.cpp); this aggregate only hands them to the callers that use several.
// Every change any of them makes is one store transaction, then its Markdown
// mirror, then its events (commit.h); handlers, MCP tools and background jobs
// call these and never the store's writers directly.
#pragma once

#include "knowledge/auto_applier.h"
#include "knowledge/commit.h"
#include "knowledge/memory.h"
#include "knowledge/projects.h"
#include "knowledge/skills.h"
#include "knowledge/suggestions.h"

namespace kelvra::knowledge {

class Service {
 public:
  struct Parts {
    Committer* commits;
    Memory* memory;
    Skills* skills;
    Projects* projects;
    Suggestions* suggestions;
    AutoApplier* auto_applier;
  };
  explicit Service(Parts parts) : parts_(parts) {}

  // The commit helper, for a feature that composes the steps of these
  // services with its own records in one change (retro's approval).
  Committer& commits() const { return *parts_.commits; }
  Memory& memory() const { return *parts_.memory; }
  Skills& skills() const { return *parts_.skills; }
  Projects& projects() const { return *parts_.projects; }
  Suggestions& suggestions() const { return *parts_.suggestions; }
  AutoApplier& auto_applier() const { return *parts_.auto_applier; }

 private:
  Parts parts_;
};

}  // namespace kelvra::knowledge
