// Every knowledge service over one store, mirror and bus, wired as main.cpp
// wires them and owned together; usable wherever a knowledge::Service* is.
#pragma once

#include "knowledge/heal_mirror.h"
#include "knowledge/service.h"
#include "knowledge/suggestion_applier.h"

namespace knowledge_support {

// The parts the aggregate points at.
struct Parts {
  Parts(kelvra::store::Store* st, const kelvra::mirror::Mirror* mirror, kelvra::bus::Bus* bus)
      : commits(st, mirror, bus),
        memory(&commits),
        skills(&commits),
        projects(&commits),
        applier(st),
        suggestions(&commits, &applier),
        auto_applier(&commits) {}
  kelvra::knowledge::Committer commits;
  kelvra::knowledge::Memory memory;
  kelvra::knowledge::Skills skills;
  kelvra::knowledge::Projects projects;
  kelvra::knowledge::SuggestionApplier applier;
  kelvra::knowledge::Suggestions suggestions;
  kelvra::knowledge::AutoApplier auto_applier;
};

// Holds the parts so that they are built before the aggregate.
struct Owner {
  Owner(kelvra::store::Store* st, const kelvra::mirror::Mirror* mirror, kelvra::bus::Bus* bus)
      : owned(st, mirror, bus) {}
  Parts owned;
};

}  // namespace knowledge_support

// mirror and bus may be null (no files, no events).
class KnowledgeServices : private knowledge_support::Owner, public kelvra::knowledge::Service {
 public:
  KnowledgeServices(kelvra::store::Store* st, const kelvra::mirror::Mirror* mirror, kelvra::bus::Bus* bus)
      : Owner(st, mirror, bus),
        Service({.commits = &owned.commits,
                 .memory = &owned.memory,
                 .skills = &owned.skills,
                 .projects = &owned.projects,
                 .suggestions = &owned.suggestions,
                 .auto_applier = &owned.auto_applier}) {}
  KnowledgeServices(const KnowledgeServices&) = delete;
  KnowledgeServices& operator=(const KnowledgeServices&) = delete;
};
