// A project's switch for injecting its secrets, kept in the settings table
// under the project's own key.
#include "secrets/service.h"
#include "store/projects.h"
#include "store/store.h"

namespace kelvra::secrets {

Status Service::SetInjection(const std::string& project_id, bool enabled) {
  // One transaction: a project deleted meanwhile leaves no switch behind.
  return store_->Acquire().Transaction([&]() -> Status {
    if (auto p = store::GetProject(*store_, project_id); !p) return Fail(p.error());
    return store_->SetSetting("secrets_injection_enabled:" + project_id, enabled ? "true" : "false");
  });
}

}  // namespace kelvra::secrets
