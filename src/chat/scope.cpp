/*
 * Converts a chat scope between its JSON form and the struct, and tests a CLI's name against it.
 * Two readers take the same four members: the one for stored text falls back to defaults, the one
 * for requests stops at the first bad member.
 */
#include "chat/scope.h"

#include "core/text.h"

namespace kelvra::chat {

namespace {

Status ReadScope(const Json& j, Scope& s) {
  if (!j.is_object()) return Fail("escopo deve ser um objeto JSON", ErrorKind::Invalid);
  if (auto st = ReadMember(j, "project_id", s.project_id); !st) return st;
  if (auto st = ReadMember(j, "cluster", s.cluster); !st) return st;
  if (auto st = ReadMember(j, "window_days", s.window_days); !st) return st;
  if (auto st = ReadMember(j, "clis", s.clis); !st) return st;
  return Ok();
}

}  // namespace

Scope ParseScope(std::string_view text) {
  Scope s;
  if (IsBlank(text)) return s;
  auto j = DecodeBody(text);
  if (!j || !j->is_object()) return s;
  // Member by member, so one of the wrong type spoils only itself.
  Scope one;
  // Reading into `one` first keeps `s` at its default whenever a read reports failure, whatever
  // was written to the target by then.
  if (ReadMember(*j, "project_id", one.project_id)) s.project_id = one.project_id;
  if (ReadMember(*j, "cluster", one.cluster)) s.cluster = one.cluster;
  if (ReadMember(*j, "window_days", one.window_days)) s.window_days = one.window_days;
  if (ReadMember(*j, "clis", one.clis)) s.clis = one.clis;
  return s;
}

Result<Scope> ScopeFromJson(const Json& j) {
  Scope s;
  // JSON null counts as no scope given and yields the default one: every session, every CLI, the
  // whole history.
  if (j.is_null()) return s;
  if (auto st = ReadScope(j, s); !st) return Fail(st.error().Text(), ErrorKind::Invalid);
  if (s.window_days < 0) return Fail("window_days não pode ser negativo", ErrorKind::Invalid);
  return s;
}

Json ToJson(const Scope& s) {
  return Json{{"project_id", s.project_id}, {"cluster", s.cluster}, {"window_days", s.window_days}, {"clis", s.clis}};
}

bool MatchesCLI(const Scope& s, std::string_view adapter) {
  if (s.clis.empty()) return true;
  for (const auto& c : s.clis)
    if (EqualFoldAscii(c, adapter)) return true;
  return false;
}

}  // namespace kelvra::chat
