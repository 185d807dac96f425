// The agent CLIs' session files: the JSONL line reader itself, then each
// adapter's discovery, transcript and context reading over a file laid out
// where that adapter looks for it.
#include "adapter/claudecode/claudecode.h"
#include "adapter/codex/codex.h"
#include "adapter/fields.h"
#include "adapter/gemini/gemini.h"
#include "adapter/jsonl.h"
#include "adapter/pidev/pidev.h"
#include "entries.h"
#include "scratch.h"

namespace kelvra::fuzz {
namespace {

using simdjson::error_code;
namespace fs = std::filesystem;

bool ValidUtf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

// Reads every string and integer of a value, keeping the strings in `out`.
error_code ReadAll(adapter::od::value v, std::vector<std::string>& out) {
  adapter::od::json_type t;
  if (auto e = v.type().get(t)) return e;
  switch (t) {
    case adapter::od::json_type::object:
      return adapter::ForEachMember(v, [&](std::string_view key, adapter::od::value m) {
        out.emplace_back(key);
        return ReadAll(m, out);
      });
    case adapter::od::json_type::array: {
      adapter::od::array arr;
      if (auto e = v.get_array().get(arr)) return e;
      for (auto item : arr) {
        adapter::od::value iv;
        if (auto e = item.get(iv)) return e;
        if (auto e = ReadAll(iv, out)) return e;
      }
      return simdjson::SUCCESS;
    }
    case adapter::od::json_type::string: {
      std::string s;
      if (auto e = adapter::ReadString(v, s)) return e;
      out.push_back(std::move(s));
      return simdjson::SUCCESS;
    }
    case adapter::od::json_type::number: {
      int64_t n;
      (void)adapter::ReadInt(v, n);  // a float or an overflow is refused, not misread
      return simdjson::SUCCESS;
    }
    default:
      return simdjson::SUCCESS;
  }
}

struct Seen {
  Status status;
  std::vector<std::string> strings;  // of the lines that parsed, in order
};

Seen ReadLines(std::string_view text, size_t initial, size_t cap) {
  adapter::JsonlReader reader(initial, cap);
  Seen seen;
  seen.status = reader.ForEachObjectInText(text, [&](adapter::od::object& obj, bool&) -> error_code {
    std::vector<std::string> line;
    auto e = adapter::ForEachMember(obj, [&](std::string_view key, adapter::od::value v) {
      line.emplace_back(key);
      return ReadAll(v, line);
    });
    if (e) return e;
    seen.strings.insert(seen.strings.end(), line.begin(), line.end());
    return simdjson::SUCCESS;
  });
  return seen;
}

// A reader that starts tiny and grows must see what a roomy one sees, and
// every string it unescapes is valid UTF-8 (the parser checked the input).
std::string CheckLineReader(std::string_view text) {
  Seen roomy = ReadLines(text, 1 << 20, 16 << 20);
  Seen tiny = ReadLines(text, 1, 1 << 20);
  for (const auto& s : roomy.strings)
    if (!ValidUtf8(s)) return "texto lido não é UTF-8 válido";
  if (roomy.status && tiny.status && roomy.strings != tiny.strings)
    return "um buffer que cresce leu outra coisa que um buffer grande";
  return "";
}

std::string CheckSessions(const Result<std::vector<adapter::ExternalSession>>& found, std::string_view id) {
  if (!found) return "";
  for (const auto& s : *found) {
    if (s.Adapter != id) return "sessão descoberta com o adaptador errado";
    for (const auto* text : {&s.ExternalRef, &s.Title, &s.Dir})
      if (!ValidUtf8(*text)) return std::string(id) + ": sessão com texto UTF-8 inválido";
  }
  return "";
}

std::string CheckEvents(const std::vector<adapter::TranscriptEvent>& events, std::string_view id) {
  for (const auto& e : events)
    if (!ValidUtf8(e.Role) || !ValidUtf8(e.Content)) return std::string(id) + ": evento com texto UTF-8 inválido";
  return "";
}

template <typename A>
std::string ReadAs(const A& a, const adapter::SessionRef& ref) {
  if (auto why = CheckSessions(a.DiscoverSessions(0), a.ID()); !why.empty()) return why;
  auto events = a.ReadTranscript(ref);
  if (auto why = CheckEvents(events.Value, a.ID()); !why.empty()) return why;
  auto use = a.ContextUsage(ref);
  if (use.Ok && use.Limit <= 0) return a.ID() + ": uso de contexto sem janela";
  return "";
}

}  // namespace

// Byte 0 picks the file (Claude Code, Codex, pi, or one of Gemini's three);
// the rest is its content.
std::string Transcripts(std::string_view input) {
  if (input.empty()) return "";
  std::string_view text = input.substr(1);
  if (auto why = CheckLineReader(text); !why.empty()) return why;

  const fs::path root = ScratchDir() / "cli";
  fs::remove_all(root);
  switch (static_cast<uint8_t>(input[0]) % 6) {
    case 0: {
      adapter::claudecode::Adapter a;
      a.ProjectsRoot = (root / "projects").string();
      fs::path file = root / "projects" / "-home-dev" / "s1.jsonl";
      WriteScratchFile(file, text);
      return ReadAs(a, {"claude-code", "s1", file.string()});
    }
    case 1: {
      adapter::codex::Adapter a;
      a.SessionsRoot = (root / "sessions").string();
      fs::path file = root / "sessions" / "2026" / "rollout-2026-01-01T00-00-00-s1.jsonl";
      WriteScratchFile(file, text);
      return ReadAs(a, {"codex", "s1", file.string()});
    }
    case 2: {
      adapter::pidev::Adapter a;
      a.SessionsRoot = (root / "sessions").string();
      fs::path file = root / "sessions" / "--home-dev--" / "s1.jsonl";
      WriteScratchFile(file, text);
      return ReadAs(a, {"pidev", "s1", file.string()});
    }
    default: {
      static constexpr const char* kGeminiFiles[] = {"chats/session-s1.jsonl", "chats/history.json", "logs.json"};
      adapter::gemini::Adapter a;
      a.TmpRoot = (root / "tmp").string();
      fs::path project = root / "tmp" / "abc123";
      WriteScratchFile(project / kGeminiFiles[static_cast<uint8_t>(input[0]) % 6 - 3], text);
      return ReadAs(a, {"gemini", "abc123", project.string()});
    }
  }
}

}  // namespace kelvra::fuzz
