// The user's answer to the clusters proposed for a retrospective run:
// approving one (a new or an existing project), merging several into one
// project, or discarding one. Approval writes the project into the run's
// session rows, which is what makes those sessions eligible for distillation.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::knowledge {
class Committer;
class Effects;
}  // namespace kelvra::knowledge

namespace kelvra::retro {

class Approver {
 public:
  // Approvals commit through the knowledge base's commit helper, so a new
  // project or its new folders are announced once the approval commits.
  Approver(store::Store* st, knowledge::Committer* commits) : store_(st), commits_(commits) {}

  // The cluster's project: the existing project it recognised, else a
  // project already holding one of its folders, else a new project named
  // `new_name` (blank: the cluster's name) with the cluster's folders. Marks
  // the cluster approved and sets that project on the run's rows of its
  // sessions. All in one transaction. NoRows for an unknown cluster.
  Result<std::string> ApproveCluster(const std::string& cluster_id, const std::string& new_name);
  // One project for several clusters of the run: `existing_project_id` when
  // given (it must exist), else as for one cluster over all their folders,
  // named `name` (blank: the first cluster's name). Every cluster is marked
  // approved with it. Invalid when no cluster is given or one is of another run.
  Result<std::string> MergeClusters(const std::string& run_id, const std::vector<std::string>& cluster_ids,
                                    const std::string& name, const std::string& existing_project_id);
  // Marks the cluster discarded, with no project; nothing else changes (rows
  // a former approval assigned keep their project). NoRows for an unknown cluster.
  Status DiscardCluster(const std::string& cluster_id);

 private:
  Result<std::string> ResolveProject(knowledge::Effects& fx, const std::string& existing_id, const std::string& name,
                                     const std::string& fallback_name, const std::vector<std::string>& dirs);
  Status Propagate(const std::string& run_id, const std::string& project_id,
                   const std::vector<std::string>& session_ids);

  store::Store* store_;
  knowledge::Committer* commits_;
};

}  // namespace kelvra::retro
