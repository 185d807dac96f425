/*
 * Builds the text sent to the model from transcripts, known skills and pending suggestions. Events
 * are rendered to text and cut to size, a session header marks where each transcript belongs, and
 * the listing is trimmed to its own cap before all is joined between fixed instructions and the
 * answer format. Sizes are in bytes throughout. The final assembly cuts nothing, so a caller has
 * to fit the listing and the transcripts into the budget beforehand, counting the fixed text as
 * well.
 */
#include "distill/prompt.h"

#include <cctype>

#include "core/text.h"
#include "store/settings_catalogue.h"

namespace kelvra::distill {

size_t PromptBudgetBytes(store::Store& st) {
  // The cast comes first so that the product is computed in size_t: 64 KiB gives 65536.
  return static_cast<size_t>(store::IntSetting(st, "distill_prompt_kib")) * 1024;
}
namespace {

constexpr std::string_view kOpening =
    "Você é um destilador de conhecimento. Analise os transcripts de sessões abaixo e extraia conhecimento "
    "reutilizável: skills novas, correções/variantes de skills existentes e itens de MEMÓRIA do projeto.\n\n";

// The type named here, "add_memory", has to stay the same as in kAnswerFormat. It lacks the
// "skill." prefix, so AnalyzeOpts::SuppressSkills does not drop it.
constexpr std::string_view kSkillVsMemory =
    "SKILL vs MEMÓRIA — classifique cada aprendizado:\n"
    "- SKILL é só um procedimento acionável: um modo de executar uma tarefa, com passos que alguém poderia "
    "repetir. Sem uma ação a executar, não é skill.\n"
    "- Todo o resto que não é procedimento sobre o projeto (convenções, decisões, preferências do usuário, "
    "correções recorrentes: fatos e restrições a lembrar, não passos) é MEMÓRIA, com type \"add_memory\". A "
    "memória é por projeto.\n"
    "- Na dúvida: o que descreve COMO fazer algo é skill; o que descreve algo a LEMBRAR (uma regra, uma escolha, "
    "um fato) é add_memory.\n\n";

constexpr std::string_view kFrequency =
    "FREQUÊNCIA (priorize o recorrente):\n"
    "- Detecte quando a mesma tarefa ou intenção se repete em várias sessões.\n"
    "- Para um padrão recorrente emita UMA única sugestão, nunca uma por ocorrência.\n"
    "- Coloque a contagem de ocorrências na evidence (ex.: \"repetida em N sessões: ...\").\n"
    "- Prefira padrões de alta frequência e ignore eventos isolados sem reuso claro.\n\n";

constexpr std::string_view kWorkflows =
    "WORKFLOWS E TAREFAS PARAMETRIZADAS (não fragmente):\n"
    "- Um procedimento recorrente de vários passos (uma sequência de operações distintas que o usuário repete) é "
    "UMA única skill de workflow, não uma skill por passo.\n"
    "- Uma tarefa parametrizada recorrente (a mesma operação com um identificador ou uma entrada que varia) é UMA "
    "única skill parametrizada, que descreve o parâmetro de entrada e a saída esperada.\n"
    "- No content markdown de uma skill de workflow, estruture: passos numerados em ordem; para cada passo, o que "
    "ele exige como entrada e o que é derivado ou já está disponível; as credenciais ou recursos externos de que "
    "cada passo precisa; as variantes ou ramificações conhecidas de um passo.\n"
    "- Não invente passos que não aparecem nos transcripts.\n\n";

constexpr std::string_view kSkillsHeader = "Skills existentes (id | nome | primeiras linhas):\n";
// The leading line break leaves a blank line after the last skill, whose own line already ends in
// one.
constexpr std::string_view kPendingHeader = "\nSugestões pendentes (NÃO duplique):\n";
constexpr std::string_view kTranscriptsHeader = "\nTranscripts:\n";

// Goes after the transcripts, so the demand for a bare JSON array is the last thing the model
// reads.
constexpr std::string_view kAnswerFormat =
    "\n"
    "Responda APENAS com um array JSON. Schema de cada item:\n"
    "{\"type\":\"skill.learned|skill.correction|skill.variant|add_memory\",\"title\":\"...\",\"name\":\"(skills)\","
    "\"content\":\"markdown\",\"description\":\"(add_memory)\",\"skill_id\":\"(só correction)\","
    "\"parent_skill_ids\":[\"...\"],\"evidence\":\"trecho do transcript + contagem de ocorrências\","
    "\"project_id\":\"...\"}\n"
    "Para add_memory: preencha content (ou description) com a convenção/decisão/fato a lembrar; name não é "
    "necessário.\n"
    "Sem texto fora do array. Array vazio [] se nada relevante.\n";

// How much of a tool's input, and of a failed result, a prompt shows.
constexpr size_t kToolInputShown = 300;
constexpr size_t kFailureShown = 400;

// The text on one line (line breaks as spaces), cut to `max` bytes with "…".
std::string OneLine(std::string_view text, size_t max) {
  // Trimmed before the cut, so blank lines around the text use up none of the room.
  std::string_view head = CutBytes(TrimSpace(text), max);
  std::string out;
  out.reserve(head.size() + 4);
  // Each break or tab becomes one space, which keeps the length: "a\r\nb" gets two spaces.
  for (char c : head) out.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
  // The ellipsis comes on top of `max`, so a cut text can be slightly longer than `max`.
  if (head.size() < TrimSpace(text).size()) out += "…";
  return out;
}

// The first two lines of a skill's content, joined by a space.
std::string FirstLines(std::string_view content) {
  size_t first = content.find('\n');
  if (first == std::string_view::npos) return std::string(content);
  std::string_view rest = content.substr(first + 1);
  // Without a second line break, find gives npos and substr takes the whole rest: "a\nb" and
  // "a\nb\nc" both give "a b".
  std::string_view second = rest.substr(0, rest.find('\n'));
  return std::string(content.substr(0, first)) + " " + std::string(second);
}

}  // namespace

std::string RenderTranscript(const std::vector<store::TranscriptEvent>& events) {
  std::string out;
  auto tool_line = [&](std::string_view label, const store::TranscriptEvent& e, size_t shown) {
    out += label;
    out += e.Tool;
    out += ": ";
    out += OneLine(e.Content, shown);
    out.push_back('\n');
  };
  for (const auto& e : events) {
    // Tool calls go in compactly: the call with its input, and of a result
    // only the head of a failure (what went wrong is what there is to learn).
    if (e.Kind == "tool_call") {
      tool_line("FERRAMENTA ", e, kToolInputShown);
      continue;
    }
    if (e.Kind == "tool_result") {
      if (e.IsError) tool_line("FALHA ", e, kFailureShown);
      continue;
    }
    // Any kind not handled up to here is written as a message.
    if (e.Kind == "thinking") continue;
    // toupper is undefined for negative values, which a plain char may hold, hence the cast. The
    // role "user" gives "USER".
    for (char c : e.Role) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    out += ": ";
    // Message text goes in whole, with its own line breaks; shortening it is left to the cuts
    // below.
    out += e.Content;
    out.push_back('\n');
  }
  return out;
}

std::string CutMiddle(std::string_view text, size_t keep) {
  // The marker is not counted in 2*keep, so a cut text may reach 2*keep plus the marker's size.
  if (text.size() <= 2 * keep) return std::string(text);
  std::string out(CutBytes(text, keep));
  out += kCutMarker;
  out += TailBytes(text, keep);
  return out;
}

std::string CutTranscript(std::string_view rendered) {
  if (rendered.size() <= kTranscriptMax) return std::string(rendered);
  // kTranscriptMax is twice kTranscriptKeep, so whatever passes the test above is really cut. With
  // a larger keep, CutMiddle could return the text whole.
  return CutMiddle(rendered, kTranscriptKeep);
}

std::string FitTranscript(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  // Too little room for the marker and something of each end: the head only.
  if (max < kCutMarker.size() + 2) return std::string(CutBytes(text, max));
  // The marker takes 18 bytes: a max of 100 leaves 41 for each end, and 41 + 18 + 41 is 100. An
  // odd remainder is rounded down, so the result stays within max.
  return CutMiddle(text, (max - kCutMarker.size()) / 2);
}

std::string SessionHeader(std::string_view session_id, std::string_view project_id) {
  // The leading line break sets the header apart from the transcript before it. The project id is
  // shown because the answer format asks for a project_id in each item.
  std::string h = "\n=== Sessão ";
  h += session_id;
  h += " (project_id=";
  h += project_id;
  h += ") ===\n";
  return h;
}

Listing BuildListing(const std::vector<store::Skill>& skills, const std::vector<store::Suggestion>& pending,
                     size_t cap) {
  std::vector<std::string> skill_lines, pending_lines;
  size_t skill_bytes = 0, pending_bytes = 0;
  for (const auto& k : skills) {
    skill_lines.push_back("- " + k.ID + " | " + k.Name + " | " + FirstLines(k.Content) + "\n");
    // The line break is part of the line, so these sums are the exact bytes the full lists would
    // need.
    skill_bytes += skill_lines.back().size();
  }
  for (const auto& sg : pending) {
    pending_lines.push_back("- " + sg.Title + "\n");
    pending_bytes += pending_lines.back().size();
  }
  // Each list may take half of the cap, and what the other leaves unused.
  const size_t half = cap / 2;
  // When both lists fit together, each may use the full cap and nothing is dropped.
  size_t skill_room = cap, pending_room = cap;
  if (skill_bytes + pending_bytes > cap) {
    if (skill_bytes <= half) {
      // With a cap of 1000 and 300 bytes of skills, the suggestions may use 700.
      pending_room = cap - skill_bytes;
    } else if (pending_bytes <= half) {
      skill_room = cap - pending_bytes;
    } else {
      skill_room = half;
      // Both lists are over half here. Subtracting gives the odd byte to the suggestions: 1001
      // splits into 500 and 501.
      pending_room = cap - half;
    }
  }
  auto take = [](const std::vector<std::string>& lines, size_t room) {
    std::string out;
    for (const auto& l : lines) {
      // Stops at the first line that does not fit, even if a shorter one follows, so what stays is
      // the unbroken start of the list.
      if (out.size() + l.size() > room) break;
      out += l;
    }
    return out;
  };
  return Listing{.skills = take(skill_lines, skill_room), .suggestions = take(pending_lines, pending_room)};
}

size_t FixedPromptBytes() {
  // Has to name the same constants as BuildPrompt; a section added only there would make prompts
  // larger than the caller reckoned.
  return kOpening.size() + kSkillVsMemory.size() + kFrequency.size() + kWorkflows.size() + kSkillsHeader.size() +
         kPendingHeader.size() + kTranscriptsHeader.size() + kAnswerFormat.size();
}

std::string BuildPrompt(const Listing& listing, std::string_view transcripts) {
  std::string p;
  // This is the exact final size, so the appends below need no further allocation.
  p.reserve(FixedPromptBytes() + listing.Size() + transcripts.size());
  p += kOpening;
  p += kSkillVsMemory;
  p += kFrequency;
  p += kWorkflows;
  p += kSkillsHeader;
  p += listing.skills;
  p += kPendingHeader;
  p += listing.suggestions;
  p += kTranscriptsHeader;
  p += transcripts;
  p += kAnswerFormat;
  return p;
}

}  // namespace kelvra::distill
