/*
 * Builds the text that asks a model to chain a project's skills and memories into workflows.
 * PlanSynthPrompt first sets aside the bytes of the fixed wording, then spends what is left on one
 * line per item, and BuildSynthPrompt joins the pieces. An item is flattened to a single line and
 * shortened before its size is measured, so the count is of the bytes really sent.
 */
#include "retro/synthesis_prompt.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"

namespace kelvra::retro {

namespace {

constexpr std::string_view kHead =
    "Você recebe as SKILLS e MEMÓRIAS já destiladas de UM projeto. "
    "Algumas podem ser ETAPAS de um mesmo PROCEDIMENTO recorrente de múltiplas etapas que o usuário repete.\n\n"
    "Tarefa: identifique se um SUBCONJUNTO destes itens forma um workflow recorrente de várias etapas. "
    "Se sim, proponha UMA ÚNICA skill de workflow (type skill.learned) que:\n"
    "- encadeie as etapas em ORDEM;\n"
    "- para cada etapa, indique a ENTRADA necessária e o que é DERIVADO/já disponível;\n"
    "- liste CREDENCIAIS/RECURSOS externos exigidos por etapa;\n"
    "- registre VARIANTES/ramificações conhecidas de uma etapa;\n"
    "- no campo evidence, cite os TÍTULOS dos itens que ela unifica.\n"
    "Não invente etapas que não estejam nos itens. Pode propor mais de um workflow se houver mais de um fluxo "
    "distinto. "
    "Se NÃO houver workflow multi-etapa claro, responda [].\n\n"
    "Itens do projeto (tipo | título | resumo):\n";

// Ends inside the open quote of project_id: the id goes straight after it and kFormatTail starts
// with the closing quote, so the three must stay in this order.
constexpr std::string_view kFormatHead =
    "\nResponda APENAS um array JSON. Cada item: "
    "{\"type\":\"skill.learned\",\"title\":\"...\",\"name\":\"...\",\"content\":\"markdown com etapas numeradas\","
    "\"evidence\":\"unifica: <títulos dos itens>\",\"project_id\":\"";
constexpr std::string_view kFormatTail = "\"}\nSem texto fora do array.\n";

// A member of another type counts as absent, since get would throw on it:
// {"content":7,"description":"x"} is summarised as "x".
std::string StringMember(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

std::string SynthBody(std::string_view payload) {
  std::string content, description;
  // A payload that doesn't parse leaves both strings empty; the item is then still listed, with an
  // empty summary.
  try {
    auto obj = Json::parse(payload);
    if (obj.is_object()) {
      content = StringMember(obj, "content");
      description = StringMember(obj, "description");
    }
  } catch (const Json::exception&) {
  }
  std::string body = content.empty() ? description : content;
  for (char& c : body)
    if (c == '\n') c = ' ';
  // The ellipsis comes on top of the limit and takes 3 bytes in UTF-8, so a summary can reach 203
  // bytes.
  if (body.size() > kSynthBodyBytes) body = std::string(CutBytes(body, kSynthBodyBytes)) + "…";
  return body;
}

std::string SynthItemLine(const store::Suggestion& item) {
  std::string title(CutRunes(item.Title, kSynthTitleRunes));
  for (char& c : title)
    if (c == '\n') c = ' ';
  return fmt::format("- {} | {} | {}\n", item.Type, title, SynthBody(item.Payload));
}

// Must add up the same pieces that BuildSynthPrompt joins, or the room computed for the item lines
// is wrong.
size_t FixedSynthPromptBytes(std::string_view project_id) {
  return kHead.size() + kFormatHead.size() + project_id.size() + kFormatTail.size();
}

std::string BuildSynthPrompt(std::string_view project_id, std::string_view item_lines) {
  std::string out;
  out.reserve(FixedSynthPromptBytes(project_id) + item_lines.size());
  out.append(kHead).append(item_lines).append(kFormatHead).append(project_id).append(kFormatTail);
  return out;
}

SynthPrompt PlanSynthPrompt(std::string_view project_id, const std::vector<store::Suggestion>& skills,
                            const std::vector<store::Suggestion>& memories, size_t budget) {
  SynthPrompt plan;
  const size_t fixed = FixedSynthPromptBytes(project_id);
  // Sizes are unsigned: a budget of 1000 against 1200 fixed bytes would wrap to a huge room
  // instead of giving 0.
  size_t room = budget > fixed ? budget - fixed : 0;
  std::string lines;
  auto add = [&](const std::vector<store::Suggestion>& list, size_t& listed) {
    for (const auto& item : list) {
      // Both lists share the cap, because `listed` refers to one of these two counters: 30 skills
      // listed leave 10 places for memories.
      if (plan.skills + plan.memories >= kSynthMaxItems) {
        plan.left_out++;
        continue;
      }
      std::string line = SynthItemLine(item);
      // Skips only this item, as a shorter one may still fit: with room 100, a line of 120 bytes
      // is left out and a following one of 90 goes in.
      if (line.size() > room) {
        plan.left_out++;
        continue;
      }
      room -= line.size();
      lines += line;
      listed++;
    }
  };
  add(skills, plan.skills);
  add(memories, plan.memories);
  plan.text = BuildSynthPrompt(project_id, lines);
  return plan;
}

}  // namespace kelvra::retro
