// Handing a nearly full session off to a new one: the summary (the user's
// edited one, or one written now), the continued session launched with it,
// the old session archived, then session.handoff.
#pragma once

#include <stop_token>
#include <string>

#include "core/error.h"
#include "store/sessions.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::bus {
class Bus;
}
namespace kelvra::sessions {
class Launcher;
}

namespace kelvra::handoff {

class Generator;

// What a handoff made: the summary it seeded and the session that continues.
struct Continuation {
  std::string summary;
  store::Session next;
};

class Service {
 public:
  Service(store::Store* st, bus::Bus* bus, const sessions::Launcher* launcher, Generator* summaries)
      : store_(st), bus_(bus), launcher_(launcher), summaries_(summaries) {}

  // Writes and stores the summary of the session, starting nothing, so the
  // user can read and edit it first. Failures say "falha ao gerar resumo".
  Result<std::string> Summary(std::stop_token stop, const std::string& session_id);
  // Continues the session in a new one on the CLI that writes the summaries.
  // A non-blank `given_summary` is used as it stands (stored with the
  // archiving, in one transaction); a blank one asks for a summary first.
  // `stop` cancels the summary run. NoRows for an unknown session.
  Result<Continuation> Handoff(std::stop_token stop, const std::string& session_id, const std::string& given_summary);

 private:
  store::Store* store_;
  bus::Bus* bus_;
  const sessions::Launcher* launcher_;
  Generator* summaries_;
};

}  // namespace kelvra::handoff
