/*
 * Builds the prompts that ask the model to group session folders into projects. PlanClusterPrompts
 * first fills the project listing, then gives what is left of the budget to folder lines,
 * shortening each until it fits. The lines are split into groups, and BuildClusterPrompt puts each
 * group between the same fixed texts and listing. Sizes are counted in bytes throughout.
 */
#include "retro/cluster_prompt.h"

#include <algorithm>

#include "core/quote.h"
#include "distill/batches.h"

namespace kelvra::retro {

namespace {

constexpr std::string_view kHead =
    "Você organiza um histórico de sessões de codificação em projetos.\n"
    "Agrupe as PASTAS abaixo em projetos coerentes (funda pastas do mesmo escopo, separe assuntos distintos, "
    "nomeie).\n"
    "Use os caminhos das pastas EXATAMENTE como aparecem (campo dirs).\n"
    "Quando reconhecer um projeto existente, preencha existing_project_id.\n\n"
    "Projetos existentes:\n";
constexpr std::string_view kFoldersHead = "\nPastas (caminho | nº de sessões | exemplos de título):\n";
constexpr std::string_view kTail =
    "\nResponda APENAS um array JSON de objetos com campos: name, description, dirs (array dos caminhos de pasta "
    "acima), existing_project_id (string vazia se novo).\n";

// The share of the budget the project listing may take.
size_t ProjectsShare(size_t budget) { return budget / 4; }

}  // namespace

std::string ProjectLine(const store::Project& p) {
  std::string line = "- id=" + p.ID + " nome=" + Quote(p.Name) + " dirs=[";
  for (size_t i = 0; i < p.Dirs.size(); ++i) {
    if (i) line += ' ';
    line += p.Dirs[i];
  }
  line += "]\n";
  return line;
}

std::string FolderLine(const FolderEntry& f, size_t titles) {
  std::string line = "- " + Quote(f.dir) + " | " + std::to_string(f.sessions) + " sessões | ";
  size_t n = std::min(titles, f.titles.size());
  for (size_t i = 0; i < n; ++i) {
    if (i) line += "; ";
    line += Quote(f.titles[i]);
  }
  line += '\n';
  return line;
}

// Must add up the same pieces BuildClusterPrompt appends; a fixed text added there but not here
// would push prompts over the budget.
size_t FixedClusterPromptBytes() { return kHead.size() + kFoldersHead.size() + kTail.size(); }

std::string BuildClusterPrompt(std::string_view projects, std::string_view folders) {
  std::string out;
  out.reserve(FixedClusterPromptBytes() + projects.size() + folders.size());
  out += kHead;
  out += projects;
  out += kFoldersHead;
  out += folders;
  out += kTail;
  return out;
}

ClusterPrompts PlanClusterPrompts(const std::vector<store::Project>& projects, const std::vector<FolderEntry>& folders,
                                  size_t budget) {
  ClusterPrompts out;
  if (folders.empty()) return out;

  std::string listing;
  const size_t share = ProjectsShare(budget);
  for (const auto& p : projects) {
    std::string line = ProjectLine(p);
    // A line that does not fit is skipped, not the end of the listing. With a budget of 8000 the
    // share is 2000: at 1900 bytes a 150-byte line is left out, but a later one of 80 still goes
    // in.
    if (listing.size() + line.size() <= share) listing += line;
  }
  const size_t taken = FixedClusterPromptBytes() + listing.size();
  // The sizes are unsigned, so a plain subtraction would wrap to a huge room when the budget is
  // below the fixed part. With a room of 0 every folder is left out.
  const size_t room = budget > taken ? budget - taken : 0;

  // Each folder's line with as many sample titles as fit the room.
  std::vector<std::string> lines;
  for (const auto& f : folders) {
    std::string line;
    // Tries 3, 2, 1 and then 0 titles; the test comes before the decrement, so the unsigned
    // counter still reaches 0 inside the loop.
    for (size_t titles = kTitlesPerFolder + 1; titles-- > 0;) {
      line = FolderLine(f, titles);
      if (line.size() <= room) break;
    }
    // The loop can also end with the title-less line still too long.
    if (line.size() > room) {
      ++out.left_out;
      continue;
    }
    lines.push_back(std::move(line));
  }

  std::vector<size_t> sizes;
  for (const auto& l : lines) sizes.push_back(l.size());
  // Each group holds indexes into sizes, which match those of lines because both were filled in
  // the same order.
  for (const auto& group : distill::SplitBatches(sizes, room)) {
    std::string body;
    for (size_t i : group) body += lines[i];
    out.prompts.push_back(BuildClusterPrompt(listing, body));
  }
  return out;
}

}  // namespace kelvra::retro
