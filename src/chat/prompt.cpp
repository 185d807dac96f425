/*
 * Builds the text sent to the model inside a budget counted in bytes. BuildPrompt sets aside the
 * fixed texts and the new message first, spends what is left on the conversation from the newest
 * message back, and gives the remainder to the transcripts in the order received. The result also
 * reports which sources and how many messages went in.
 */
#include "chat/prompt.h"

#include <fmt/format.h>

#include "core/text.h"
#include "distill/prompt.h"
#include "metasession/meta.h"

namespace kelvra::chat {

namespace {

// Starts with the opening the importer recognises, so the sessions these
// prompts leave in the CLIs' stores are never taken for the user's work.
const std::string& Instructions() {
  // Built on the first call and then shared by reference. FixedBytes measures this string, so
  // editing the text adjusts the room left for everything else.
  static const std::string text =
      std::string(metasession::kChatOpening) +
      " Você conversa com o\n"
      "operador sobre o histórico de sessões de IA dele (transcripts abaixo) e ajuda a\n"
      "extrair conhecimento reutilizável.\n"
      "\n"
      "Sua resposta DEVE ter duas partes:\n"
      "1) Uma resposta em texto natural para o operador (em português).\n"
      "2) QUANDO E SOMENTE QUANDO você identificar um artefato concreto e acionável,\n"
      "   acrescente AO FINAL um único array JSON (sem cercas de código) com os\n"
      "   candidatos. Se não houver artefato, NÃO emita o array.\n"
      "\n"
      "Tipos de candidato válidos:\n"
      "- {\"type\":\"skill.learned\",\"name\":\"...\",\"content\":\"...\",\"title\":\"...\",\"evidence\":\"...\"}\n"
      "- {\"type\":\"skill.variant\",\"skill_id\":\"<id existente>\",\"name\":\"...\",\"content\":\"...\","
      "\"title\":\"...\",\"evidence\":\"...\"}\n"
      "- {\"type\":\"add_memory\",\"content\":\"...\",\"title\":\"...\",\"evidence\":\"...\",\"project_id\":\"...\"}\n"
      "- {\"type\":\"create_project\",\"description\":\"...\",\"title\":\"...\",\"evidence\":\"...\"}\n"
      "- {\"type\":\"pipeline\",\"name\":\"...\",\"title\":\"...\",\"steps\":[{\"skill_id\":\"<id existente>\","
      "\"note\":\"...\",\"inputs\":\"...\",\"credentials\":\"...\"}],\"evidence\":\"...\",\"project_id\":\"...\"}\n"
      "\n"
      "Regras: use apenas skill_id que apareçam nas evidências; um pipeline precisa de\n"
      "ao menos 2 etapas com skill_id reais; nunca invente credenciais reais (descreva\n"
      "qual credencial é necessária, não o valor).";
  return text;
}

// FixedBytes adds up these pieces by hand. A new one appended in BuildPrompt must be counted there
// too, or the prompt can outgrow its budget.
constexpr std::string_view kHistoryHead = "\n\n=== CONVERSA ATÉ AGORA ===\n";
constexpr std::string_view kUserLead = "USER: ";
constexpr std::string_view kSourcesHead = "\n\n=== TRANSCRIPTS RELEVANTES (segredos já mascarados) ===\n";
constexpr std::string_view kNoSources = "(nenhuma sessão relevante encontrada no escopo)\n";
constexpr std::string_view kTail = "\n=== FIM ===\nResponda agora.";
// A transcript cut shorter than this says too little to be worth sending.
constexpr size_t kMinExcerpt = 400;

std::string HistoryLine(const store::ChatMessage& m) {
  std::string line;
  // Only ASCII letters are raised, so the role "user" gives "USER: ", the same lead the new
  // message gets.
  for (char c : m.Role) line.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  line += ": ";
  line += m.Content;
  line += '\n';
  return line;
}

// Stopped and failed answers are not part of the conversation.
bool Answered(const store::ChatMessage& m) { return m.Role != "assistant" || m.Status == store::kChatOk; }

// Everything but the conversation and the transcripts (the no-sources line
// stays reserved, so the prompt fits whatever is found).
size_t FixedBytes(std::string_view text) {
  return Instructions().size() + kHistoryHead.size() + kUserLead.size() + text.size() + kSourcesHead.size() +
         kNoSources.size() + kTail.size();
}

}  // namespace

Status CheckFits(std::string_view text, size_t budget) {
  // An exact fit is accepted; the prompt then has no room for history or transcripts.
  if (FixedBytes(text) <= budget) return Ok();
  return Fail(fmt::format("mensagem longa demais: o prompt do chat tem limite de {} KiB", budget / 1024),
              ErrorKind::Invalid);
}

Result<Prompt> BuildPrompt(const std::vector<store::ChatMessage>& history, const std::vector<Retrieved>& found,
                           std::string_view text, size_t budget) {
  if (auto st = CheckFits(text, budget); !st) return Fail(st.error());
  const size_t fixed = FixedBytes(text);
  // CheckFits has passed, so this unsigned subtraction cannot wrap.
  size_t room = budget - fixed;

  // The newest answered messages, whole, as far as their share allows.
  const size_t history_room = found.empty() ? room : room / 2;
  std::vector<std::string> lines;
  size_t history_bytes = 0;
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (!Answered(*it)) continue;
    std::string line = HistoryLine(*it);
    // Stops at the first message that does not fit instead of trying older, shorter ones, so no
    // answered message is missing from the middle. With a room of 1000 and transcripts to send,
    // the share is 500: lines of 300, 250 and 100 bytes, newest first, keep only the 300, and 700
    // bytes remain for transcripts.
    if (history_bytes + line.size() > history_room) break;
    history_bytes += line.size();
    lines.push_back(std::move(line));
  }
  room -= history_bytes;

  Prompt p;
  p.history_kept = lines.size();
  p.text = Instructions();
  p.text += kHistoryHead;
  // The lines were gathered newest first; walking them backwards restores the order of the
  // conversation.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) p.text += *it;
  p.text += kUserLead;
  p.text += text;
  p.text += kSourcesHead;
  for (const auto& r : found) {
    const std::string head =
        fmt::format("\n--- sessão {} (cli={}, projeto={}) ---\n", r.ref.session_id, r.ref.adapter, r.ref.project_id);
    // The extra byte is the line feed added after the transcript.
    const size_t whole = head.size() + r.transcript.size() + 1;
    if (whole <= room) {
      p.text += head + r.transcript + "\n";
      room -= whole;
      p.used.push_back(r.ref);
      continue;
    }
    // Reached only when the whole transcript does not fit. With a 60-byte heading a cut needs at
    // least 461 bytes of room; with 1000 left, the transcript is fitted to 939.
    if (room >= head.size() + 1 + kMinExcerpt) {
      p.text += head + distill::FitTranscript(r.transcript, room - head.size() - 1) + "\n";
      p.used.push_back(r.ref);
    }
    // Nothing after the first transcript that does not fit whole is tried, even if it is shorter,
    // so the used sources are the leading ones of the list.
    break;
  }
  // The bytes for this line were reserved in FixedBytes, so adding it cannot break the budget.
  if (p.used.empty()) p.text += kNoSources;
  p.text += kTail;
  return p;
}

}  // namespace kelvra::chat
