/*
 * Converts a skill between its in-memory form and the two texts it travels as, SKILL.md and a JSON
 * sidecar. Render and Parse are counterparts: one writes key lines between two fences and appends
 * the content untouched, the other splits at those fences and hands the key lines to SetKey.
 * RenderSidecar writes the JSON, from which SidecarSkillID reads back just the id.
 */
#include "skillpkg/package.h"

#include "core/json.h"
#include "core/text.h"

namespace kelvra::skillpkg {
namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";
constexpr std::string_view kFence = "---";

// A front-matter value stays on its line: a line break would end it early
// and turn the rest into a key of its own.
std::string OneLine(std::string_view v) {
  std::string out(v);
  for (char& ch : out)
    if (ch == '\n' || ch == '\r') ch = ' ';
  return out;
}

// Render sets always for name and description, so their lines appear even when empty; other empty
// values leave no line.
void AddLine(std::string& out, std::string_view key, std::string_view value, bool always) {
  if (value.empty() && !always) return;
  out += key;
  out += ": ";
  out += OneLine(value);
  out += '\n';
}

// Unknown keys are ignored, and a repeated key keeps its last value.
void SetKey(Meta& m, std::string_view key, std::string_view value) {
  std::string v(value);
  if (key == "name")
    m.Name = std::move(v);
  else if (key == "description")
    m.Description = std::move(v);
  else if (key == "version")
    m.Version = std::move(v);
  else if (key == "author")
    m.Author = std::move(v);
  else if (key == "license")
    m.License = std::move(v);
  else if (key == "origin")
    m.Origin = std::move(v);
}

}  // namespace

std::string Render(const Package& pkg) {
  std::string out(kFence);
  out += '\n';
  AddLine(out, "name", pkg.Front.Name, true);
  AddLine(out, "description", pkg.Front.Description, true);
  AddLine(out, "version", pkg.Front.Version, false);
  AddLine(out, "author", pkg.Front.Author, false);
  AddLine(out, "license", pkg.Front.License, false);
  AddLine(out, "origin", pkg.Front.Origin, false);
  out += kFence;
  out += '\n';
  out += pkg.Content;
  return out;
}

Result<Package> Parse(std::string_view text) {
  if (text.starts_with(kBOM)) text.remove_prefix(kBOM.size());
  Package pkg;
  if (!text.starts_with(kFence)) {
    pkg.Content = std::string(text);
    return pkg;
  }
  // The search starts right after the opening fence, so that fence's own newline can begin the
  // match: "---\n---" closes at offset 3 with empty front matter.
  size_t close = text.find("\n---", kFence.size());
  if (close == std::string_view::npos) return Fail("frontmatter não fechado", ErrorKind::Invalid);
  std::string_view front = text.substr(kFence.size(), close - kFence.size());
  std::string_view rest = text.substr(close + 4);
  // Drops just the one newline Render puts after the closing fence; further blank lines belong to
  // the content.
  if (rest.starts_with('\n')) rest.remove_prefix(1);
  for (std::string_view line : TrimmedLines(front)) {
    // Only the first colon splits, so "description: a: b" gives the value "a: b".
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    SetKey(pkg.Front, TrimSpace(line.substr(0, colon)), TrimSpace(line.substr(colon + 1)));
  }
  pkg.Content = std::string(rest);
  return pkg;
}

std::string DescriptionFor(std::string_view name, std::string_view content) {
  for (std::string_view line : TrimmedLines(content)) {
    // In "## Title" the first other character is at 2, which leaves "Title"; a line of nothing but
    // # is skipped.
    size_t marks = line.find_first_not_of('#');
    if (marks == std::string_view::npos) continue;
    std::string_view d = TrimSpace(line.substr(marks));
    if (!d.empty()) return std::string(d);
  }
  return std::string(name);
}

std::string RenderSidecar(const Sidecar& sc) {
  Json j = Json::object();
  j["skill_id"] = sc.SkillID;
  if (!sc.Origin.empty()) j["origin"] = sc.Origin;
  j["active_generation"] = sc.ActiveGeneration;
  j["generations"] = sc.Generations;
  if (!sc.Lineage.empty()) {
    Json list = Json::array();
    for (const auto& g : sc.Lineage) {
      Json e = Json::object();
      e["generation"] = g.Generation;
      e["evolution_type"] = g.EvolutionType;
      if (!g.ChangeSummary.empty()) e["change_summary"] = g.ChangeSummary;
      if (!g.Authorship.empty()) e["authorship"] = g.Authorship;
      list.push_back(std::move(e));
    }
    j["lineage"] = std::move(list);
  }
  return EncodeIndented(j);
}

Result<std::string> SidecarSkillID(std::string_view text) {
  // With exceptions off, bad JSON comes back as a discarded value, which is tested before any
  // lookup.
  auto j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("quarden.meta.json ilegível");
  auto id = j.find("skill_id");
  if (id == j.end() || !id->is_string() || id->get<std::string>().empty())
    return Fail("quarden.meta.json sem skill_id");
  return id->get<std::string>();
}

}  // namespace kelvra::skillpkg
