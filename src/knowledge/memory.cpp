/*
 * Stores new versions of a project's memory and queues the matching file and event. Save,
 * AppendOnce and Revert differ only in the store call they pass to Change, which runs it in one
 * commit and treats an empty result as nothing to write or announce.
 */
#include "knowledge/memory.h"

#include <functional>

#include "bus/events.h"
#include "knowledge/commit.h"
#include "store/store.h"

namespace kelvra::knowledge {

void MemorySaved(Effects& fx, const store::Project& p, const store::MemoryVersion& v) {
  fx.WriteMemory(p.Slug, v.Content);
  fx.Publish(bus::events::kMemorySaved, bus::events::MemorySaved(p.ID, v.ID));
}

namespace {

// One memory change of an existing project: `write` stores the version (none
// when it changes nothing).
Result<std::optional<store::MemoryVersion>> Change(
    Committer& commits, const std::string& project_id,
    const std::function<Result<std::optional<store::MemoryVersion>>(store::Store&)>& write) {
  std::optional<store::MemoryVersion> v;
  auto st = commits.Commit([&](store::Conn&, Effects& fx) -> Status {
    // Looked up first: an unknown project ends the change before anything is stored, and the slug
    // is needed for the file.
    auto p = store::GetProject(commits.store(), project_id);
    if (!p) return Fail(p.error());
    auto written = write(commits.store());
    if (!written) return Fail(written.error());
    v = std::move(*written);
    // An append whose marker is already there commits without a file write or an event.
    if (v) MemorySaved(fx, *p, *v);
    return Ok();
  });
  if (!st) return Fail(st.error());
  return v;
}

}  // namespace

Result<store::MemoryVersion> Memory::Save(const std::string& project_id, const std::string& content,
                                          const std::string& note) {
  auto v = Change(*commits_, project_id, [&](store::Store& s) -> Result<std::optional<store::MemoryVersion>> {
    return store::SaveMemory(s, project_id, content, note);
  });
  if (!v) return Fail(v.error());
  // The first star opens the Result, the second the optional. The optional is filled whenever the
  // Result is good, because the lambda above returns a version or an error, never none.
  return std::move(**v);
}

Result<std::optional<store::MemoryVersion>> Memory::AppendOnce(const std::string& project_id, const std::string& marker,
                                                               const std::string& block, const std::string& note) {
  return Change(*commits_, project_id,
                [&](store::Store& s) { return store::AppendMemoryOnce(s, project_id, marker, block, note); });
}

Result<store::MemoryVersion> Memory::Revert(const std::string& project_id, int64_t version_id) {
  auto v = Change(*commits_, project_id, [&](store::Store& s) -> Result<std::optional<store::MemoryVersion>> {
    return store::RevertMemory(s, project_id, version_id);
  });
  if (!v) return Fail(v.error());
  return std::move(**v);
}

}  // namespace kelvra::knowledge
