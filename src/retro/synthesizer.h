// Synthesis at the end of a full retrospective run: for each of the run's
// projects, one model call looks at the distilled skills and memories waiting
// for review and proposes the recurring multi-step workflows among them as
// new skill suggestions.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "core/error.h"
#include "headless/ask.h"
#include "retro/origin.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::knowledge {
class Service;
}
namespace kelvra::bus {
class Bus;
}

namespace kelvra::retro {

class Synthesizer {
 public:
  // `ask` is the model call (the caller's budgeted headless runner);
  // suggestions are filed through `know`; bus may be null.
  Synthesizer(store::Store* st, knowledge::Service* know, headless::Ask ask, bus::Bus* bus)
      : store_(st), know_(know), ask_(std::move(ask)), bus_(bus) {}

  // Synthesises each project of the run. A project that fails publishes
  // retro.synthesize.error and the next one goes on; the only error returned
  // is failing to read the run's projects (or cancellation, between projects).
  Status Synthesize(std::stop_token stop, const std::string& run_id);

  // One project: reads its pending suggestions (every origin); with fewer than
  // two skills among them nothing is asked. Otherwise one model call (counted
  // in the run's llm_calls) with a prompt within the budget (the setting
  // distill_prompt_kib); each proposed skill.learned whose title is new among
  // the pending ones is filed with origin "retroativa". Publishes
  // retro.synthesize.proposed when any was filed. Returns how many.
  Result<int64_t> SynthesizeProject(std::stop_token stop, const std::string& run_id, const std::string& project_id);

 private:
  store::Store* store_;
  knowledge::Service* know_;
  headless::Ask ask_;
  bus::Bus* bus_;
};

}  // namespace kelvra::retro
