/*
 * Pairs target names with their entry functions in a constant table, read whole or by name.
 */
#include "entries.h"

namespace kelvra::fuzz {
namespace {

constexpr Target kTargets[] = {
    {"json_body", JsonBody},      {"ws_frame", WsFrame},  {"mcp_rpc", McpRpc},
    {"transcripts", Transcripts}, {"settings", Settings},
};

}  // namespace

std::span<const Target> Targets() { return kTargets; }

const Target* FindTarget(std::string_view name) {
  // By reference, so the returned pointer is into kTargets, not a loop copy.
  for (const auto& t : kTargets)
    if (t.name == name) return &t;
  return nullptr;
}

}  // namespace kelvra::fuzz
