/*
 * Detects an adapter's program by its identity's name and finds changed sessions with the adapter
 * itself as file source.
 */
#include "adapter/cli_adapter.h"

#include "adapter/detect.h"
#include "adapter/discover.h"

namespace kelvra::adapter {

Result<Installed> CliAdapter::Detect() const { return DetectProgram(std::string(identity_.program)); }

Result<std::vector<ExternalSession>> CliAdapter::DiscoverSessions(int64_t since_ms) const {
  return DiscoverChangedSince(*this, since_ms);
}

}  // namespace kelvra::adapter
