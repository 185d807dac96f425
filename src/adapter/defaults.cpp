/*
 * Builds the five adapters and registers each under the id it reports itself, handing the
 * configured paths to the two that take them.
 */
#include "adapter/defaults.h"

#include <memory>

#include "adapter/claudecode/claudecode.h"
#include "adapter/codex/codex.h"
#include "adapter/gemini/gemini.h"
#include "adapter/opencode/opencode.h"
#include "adapter/pidev/pidev.h"
#include "core/fs.h"

namespace kelvra::adapter {

void RegisterDefaults(Registry& reg, const DefaultsConfig& cfg) {
  auto add = [&reg](std::shared_ptr<Adapter> a) {
    std::string id = a->ID();  // before `a` is moved away
    reg.Register(id, std::move(a));
  };
  // Data folder "/d" gives "/d/launch-config"; an empty one stays empty, so the adapters still see
  // it as unset.
  const std::string launch_config = cfg.data_dir.empty() ? "" : fs::JoinPath(cfg.data_dir, "launch-config");
  auto claude = std::make_shared<claudecode::Adapter>();
  claude->ProjectsRoot = cfg.claude_projects;
  claude->ConfigRoot = launch_config;
  // Registered only after its roots are set, so the registry gets a configured adapter.
  add(claude);
  auto opencode = std::make_shared<opencode::Adapter>();
  opencode->ConfigRoot = launch_config;
  add(opencode);
  add(std::make_shared<gemini::Adapter>(gemini::New()));
  add(std::make_shared<codex::Adapter>(codex::New()));
  add(std::make_shared<pidev::Adapter>(pidev::New()));
}

}  // namespace kelvra::adapter
