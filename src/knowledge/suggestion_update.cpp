#include <fmt/core.h>

#include "bus/bus.h"
#include "bus/events.h"
#include "knowledge/service.h"
#include "store/record_json.h"
#include "store/store.h"
#include "store/suggestions.h"

namespace kelvra::knowledge {

Result<store::Suggestion> Service::UpdatePendingSuggestion(const std::string& id, const std::string& title,
                                                           const std::string& payload, const std::string& evidence) {
  // The status is read and the text changed under one transaction, so a
  // suggestion decided meanwhile is never rewritten.
  Status written;
  {
    auto c = store_->Acquire();
    written = c.Transaction([&]() -> Status {
      auto sg = store::GetSuggestion(*store_, id);
      if (!sg) return Fail(sg.error());
      if (sg->Status != "pending")
        return Fail(fmt::format("{}: {} ({})", store::kAlreadyResolved, id, sg->Status), ErrorKind::AlreadyResolved);
      return store::UpdateSuggestionContent(*store_, id, title, payload, evidence);
    });
  }
  if (!written) return Fail(written.error());
  auto sg = store::GetSuggestion(*store_, id);
  if (!sg) return sg;
  if (bus_) bus_->Publish(bus::events::kSuggestionResolved, store::ToJson(*sg));
  return sg;
}

}  // namespace kelvra::knowledge
