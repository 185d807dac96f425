// Proposes how the folders of a retrospective run's sessions group into
// projects, asking the headless model, and stores each proposal as a cluster
// for the user to approve, merge or discard.
#pragma once

#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "headless/ask.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::bus {
class Bus;
}

namespace kelvra::retro {

// The folder a session is grouped under: its project's first folder when it
// has a project, else the folder it ran in; "" when unknown.
std::string SessionFolder(store::Store& st, const std::string& session_id);

class Clusterer {
 public:
  // Asks through `ask` with only a prompt (the default adapter and model).
  // bus may be null.
  Clusterer(store::Store* st, headless::Ask ask, bus::Bus* bus);

  // Groups the run's pending sessions by folder, asks the model once per
  // prompt of the budget (the setting distill_prompt_kib), joins the
  // proposals, stores them as clusters and sets the run to "clustered"
  // (unless it was paused or canceled meanwhile: that status is kept).
  // All or nothing: when a call fails, an answer cannot be read or a store
  // write fails, no cluster is stored and the run keeps its status. Every
  // call that answered counts in the run's llm_calls. A proposal naming a
  // project that does not exist is stored as a proposal of a new project.
  // Publishes retro.cluster.proposed with the number of clusters stored.
  Status Propose(std::stop_token stop, const std::string& run_id);

  // The folder a session is grouped under: its project's first folder when
  // it has a project, else the folder it ran in; "" when unknown.
  std::string SessionDir(const std::string& session_id) const;

 private:
  store::Store* store_;
  headless::Ask ask_;
  bus::Bus* bus_;
};

}  // namespace kelvra::retro
