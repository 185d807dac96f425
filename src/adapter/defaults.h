// The five agent CLI adapters every process registers, configured in one place
// for start-up and tests alike.
#pragma once

#include <string>

#include "adapter/registry.h"

namespace kelvra::adapter {

struct DefaultsConfig {
  std::string claude_projects;  // Claude Code's projects root (KELVRA_CLAUDE_PROJECTS); "" = its default
  std::string data_dir;         // opencode launches get private folders under <data_dir>/launch-config; "" = $TMPDIR
};

// Registers claude-code, opencode, gemini, codex and pidev under their
// identifiers, in this order (the order Registry::IDs() gives them in).
void RegisterDefaults(Registry& reg, const DefaultsConfig& cfg);

}  // namespace kelvra::adapter
