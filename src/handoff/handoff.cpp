/*
 * Turns a session's transcript into a summary and builds the first prompt of the session that
 * follows. GenerateSummary finds which session holds the transcript, flattens its events into
 * lines, asks the model, extracts the answer from the CLI's output and stores it.
 * ContinuationPrimer later joins that summary, or one supplied by the caller, with the project's
 * memory and skill names.
 */
#include "handoff/handoff.h"

#include <fmt/core.h>

#include <algorithm>

#include "core/json.h"
#include "metasession/meta.h"
#include "sessions/launcher.h"
#include "store/projects.h"
#include "store/sessions.h"
#include "store/skills.h"

namespace kelvra::handoff {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

// Follows the opening, which the session importer also knows (metasession).
constexpr const char* kInstruction =
    " Com base no transcript abaixo, responda em Markdown com exatamente estas seções, nesta ordem:\n\n"
    "## Estado atual\n## O que foi feito\n## Decisões\n## Próxima ação\n## Não repetir\n## Arquivos relevantes\n\n"
    "Seja conciso e factual e não invente nada que não esteja no transcript. Em \"Não repetir\", liste as "
    "abordagens que falharam.\n\n--- TRANSCRIPT ---\n";

}  // namespace

std::string SummaryPrompt(const std::string& transcript) {
  return std::string(metasession::kHandoffOpening) + kInstruction + transcript;
}

// Whatever is not recognised as a result comes back trimmed but whole, so a plain Markdown answer
// passes straight through and a format without a usable result still yields its raw text.
std::string ExtractResultText(const std::string& raw) {
  std::string t = Trim(raw);
  if (t.empty()) return t;
  try {
    if (t[0] == '[') {
      auto list = nlohmann::json::parse(t);
      if (!list.is_array()) return t;
      // Searched from the end so that the last non-empty result wins: with results "a" and then
      // "b" in the list, "b" is returned.
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (!it->is_object()) continue;
        auto type = it->find("type");
        auto result = it->find("result");
        if (type != it->end() && *type == "result" && result != it->end() && result->is_string() &&
            !result->get<std::string>().empty())
          return Trim(result->get<std::string>());
      }
      return t;
    }
    if (t[0] == '{') {
      // Unlike the list form, a single object needs no "type", only a non-empty string under
      // "result".
      auto obj = nlohmann::json::parse(t);
      auto result = obj.find("result");
      if (result != obj.end() && result->is_string() && !result->get<std::string>().empty())
        return Trim(result->get<std::string>());
      return t;
    }
  } catch (const std::exception&) {
    // Text that merely starts like JSON, such as "[x] feito", fails to parse and is the answer
    // itself.
    return t;
  }
  return t;
}

// A failed read of the skills or the memory only leaves that section out; it does not stop the
// handoff.
std::string ContinuationPrimer(store::Store& st, const std::string& project_id, const std::string& summary) {
  std::string rest = "# Resumo de handoff da sessão anterior\n\n" + summary + "\n\n";
  if (!project_id.empty()) {
    auto skills = store::ListSkills(st, project_id);
    if (skills && !skills->empty()) {
      rest += "# Skills disponíveis\n\n";
      for (const auto& k : *skills) rest += "- " + k.Name + "\n";
    }
  }
  std::string memory;
  if (!project_id.empty()) {
    auto mem = store::GetMemory(st, project_id);
    if (mem && !mem->Content.empty()) memory = "# Memória do projeto\n\n" + mem->Content + "\n\n";
  }
  // A long memory gives way first, so the summary reaches the new session whole.
  size_t budget = sessions::kMaxPrimerBytes - std::min(rest.size(), sessions::kMaxPrimerBytes / 2);
  // The one byte held back is for the newline added after the cut.
  if (memory.size() > budget) memory = sessions::CapPrimer(std::move(memory), budget - 1) + "\n";
  return memory + rest;  // the launch caps the whole
}

// The session's own events win even when a copy exists. With neither, the session's own id is
// returned, so the caller meets an empty transcript and not an error.
Result<std::string> TranscriptSourceOf(store::Store& st, const std::string& session_id) {
  auto own = store::CountTranscriptEvents(st, session_id);
  if (!own) return Fail(own.error());
  if (*own > 0) return session_id;
  auto copy = store::ObservedCopyOf(st, session_id);
  if (!copy) return Fail(copy.error());
  return copy->empty() ? session_id : *copy;
}

Result<std::string> Generator::GenerateSummary(std::stop_token stop, const std::string& session_id) {
  auto source = TranscriptSourceOf(*store_, session_id);
  if (!source) return Fail(source.error());
  auto events = store::ListTranscriptEvents(*store_, *source);
  if (!events) return Fail(events.error());
  std::string transcript;
  // The model is still asked when there are no events; this line tells it that the transcript is
  // empty.
  if (events->empty()) transcript = "(sessão sem eventos de transcript)";
  for (const auto& e : *events) transcript += fmt::format("[{}/{}] {}\n", e.Role, e.Kind, e.Content);
  auto answer = ask_(stop, {.prompt = SummaryPrompt(transcript)});
  if (!answer) return Fail(Wrap("summarizer falhou", answer.error()));
  std::string summary = ExtractResultText(*answer);
  // Stored under the session asked about, not under `source`, which may be the observed copy. If
  // storing fails, the caller gets the error and not the summary.
  if (auto st = store::SetSessionSummary(*store_, session_id, summary); !st) return Fail(st.error());
  return summary;
}

}  // namespace kelvra::handoff
