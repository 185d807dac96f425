// Skill packages: a skill as a portable SKILL.md (front matter and the content
// byte for byte) with a sidecar that records where it came from, so a skill
// can leave one installation and enter another.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvra::skillpkg {

inline constexpr std::string_view kSkillFile = "SKILL.md";
inline constexpr std::string_view kSidecarFile = "quarden.meta.json";

// The front matter of a SKILL.md; empty members are left out when rendered.
struct Meta {
  std::string Name;
  std::string Description;
  std::string Version;
  std::string Author;
  std::string License;
  std::string Origin;
};

struct Package {
  Meta Front;           // the front matter
  std::string Content;  // everything after it, byte for byte
};

// One generation of the lineage as the sidecar keeps it.
struct GenSummary {
  int64_t Generation = 0;
  std::string EvolutionType;
  std::string ChangeSummary;
  std::string Authorship;
};

// What the sidecar next to an exported SKILL.md records.
struct Sidecar {
  std::string SkillID;
  std::string Origin;
  int64_t ActiveGeneration = 0;
  int64_t Generations = 0;
  std::vector<GenSummary> Lineage;
};

// The SKILL.md text of a package.
std::string Render(const Package& pkg);
// Reads a SKILL.md; text without front matter is all content. An opened and
// never closed front matter is an error ("frontmatter não fechado").
Result<Package> Parse(std::string_view text);
// The description an exported skill carries: the first non-empty line of the
// content without its heading marks, else the name.
std::string DescriptionFor(std::string_view name, std::string_view content);

// The sidecar's JSON text (indented, no final newline).
std::string RenderSidecar(const Sidecar& sc);
// The skill id a sidecar names; an error when it cannot be read as one.
Result<std::string> SidecarSkillID(std::string_view text);

}  // namespace kelvra::skillpkg
