// Every record of the store, filled in every member with a value of its own,
// stored as a row, read back through a const store and written as JSON: a
// member missing from a record's description, read from the wrong column or
// written under the wrong key changes the text.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json.h"
#include "store/chat.h"
#include "store/projects.h"
#include "store/record_json.h"
#include "store/retro.h"
#include "store/secrets.h"
#include "store/sessions.h"
#include "store/skill_generations.h"
#include "store/skill_usage.h"
#include "store/skills.h"
#include "store/store_fixture.h"
#include "store/suggestions.h"

using namespace kelvra;
using namespace kelvra::store;

namespace {

// The rows every case reads from; each column holds a value no other column has.
constexpr const char* kRows = R"sql(
INSERT INTO projects (id, slug, name, description, created_at, updated_at, workspace_dir)
  VALUES ('p1', 'proj-slug', 'Proj Name', 'Proj desc', 101, 102, '/ws/p');
INSERT INTO project_dirs (project_id, dir) VALUES ('p1', '/b'), ('p1', '/a');
INSERT INTO memory_versions (id, project_id, content, note, created_at) VALUES (7, 'p1', 'mem', 'note-m', 103);
INSERT INTO sessions (id, adapter, mode, started_at) VALUES ('s0', 'codex', 'observed', 500);
INSERT INTO sessions (id, project_id, adapter, external_ref, mode, title, status, continues, mcp_token, started_at,
  ended_at, analyzed_at, context_used, context_limit, summary, transcript_pruned, workspace_dir, source_dir,
  launch_error, exit_code, exit_signal, end_note, cli_started_at, cli_updated_at)
  VALUES ('s1', 'p1', 'claude-code', 'ext-1', 'wrapper', 'T1', 'ended', 's0', 'tok-1', 1000, 2000, 3000, 11, 12,
  'sum', 1, '/ws/s', '/src/s', 'boom', 3, 9, 'note-e', 900, 950);
INSERT INTO transcript_events (session_id, seq, role, kind, content, tokens_in, tokens_out, created_at, tool, call_id,
  is_error, model, cache_read, cache_write)
  VALUES ('s1', 4, 'assistant', 'tool_call', '{"a":1}', 21, 22, 1100, 'Bash', 'call-1', 1, 'opus', 23, 24);
INSERT INTO skills (id, project_id, slug, name, content, created_at, updated_at, active_generation, evolution_policy,
  origin, metadata)
  VALUES ('k1', 'p1', 'sk', 'Skill', 'body', 201, 202, 3, 'auto_total', 'retro', '{"x":1}');
INSERT INTO skill_generations (id, skill_id, generation, evolution_type, parent_skill_ids, diff, snapshot,
  change_summary, evidence, authorship, created_at, previous_generation)
  VALUES (31, 'k1', 2, 'variant', '["a","b"]', 'd', 'snap', 'cs', 'ev', 'engine_auto', 301, 1);
INSERT INTO skill_usage (id, skill_id, session_id, generation, started_at, outcome, errors, new_edge_case,
  duration_ms, resolved_at)
  VALUES (41, 'k1', 's1', 2, 401, 'success', 0, 0, 55, 456);
INSERT INTO suggestions (id, project_id, session_id, skill_id, type, status, title, payload, evidence, origin,
  created_at, resolved_at, applied_generation)
  VALUES ('g1', 'p1', 's1', 'k1', 'skill.update', 'accepted', 'Sg', '{"p":2}', 'evid', 'chat', 501, 502, 8);
INSERT INTO secrets (id, project_id, name, mode, ciphertext, recipe, policy, injectable, created_at, updated_at)
  VALUES ('x1', 'p1', 'TOKEN', 'value', X'0102', 'rec', 'always', 1, 601, 602);
INSERT INTO secret_audit (id, secret_id, secret_name, session_id, project_id, action, detail, created_at)
  VALUES (51, 'x1', 'TOKEN', 's1', 'p1', 'granted', 'det', 650);
INSERT INTO retro_runs (id, status, depth, scope, budget_per_hour, budget_total, llm_calls, created_at, updated_at,
  last_error, pause_reason)
  VALUES ('r1', 'paused', 'leve', '{"a":1}', 61, 62, 63, 701, 702, 'err', 'usuario');
INSERT INTO retro_clusters (id, run_id, name, description, existing_project_id, dirs, session_ids, decision,
  approved_project_id, created_at)
  VALUES ('c1', 'r1', 'Cl', 'cd', 'p1', '["/a"]', '["s1"]', 'approved', 'p1', 801);
INSERT INTO chat_threads (id, scope, provider, model, title, created_at, updated_at)
  VALUES ('t1', '{"s":1}', 'claude', 'opus', 'Th', 901, 902);
INSERT INTO chat_messages (thread_id, seq, role, content, sources, created_at, status, suggestions)
  VALUES ('t1', 2, 'assistant', 'ans', '["x"]', 903, 'stopped', '["g1"]');
)sql";

// What a case read: the record's JSON, and the members no JSON shows.
struct Got {
  // Holds the compact JSON, or a text starting with "error: " or "rows: " when the read did not
  // give one record. No expected JSON starts that way, so a failed read shows up as a mismatch
  // that carries its own reason.
  std::string json;
  // Stays empty for a record with nothing to check outside its JSON, which matches the default in
  // Case.
  std::string hidden;
};

// The JSON of the one record a read gave, or its error.
template <typename T>
Got JsonOf(const Result<T>& r) {
  // The error is tested before the value is touched, since a failed Result has no record to write.
  // Returning it as text lets the loop go on to the next record.
  if (!r) return {"error: " + r.error().Text(), ""};
  // ToJson is chosen by the record's type, so a new record works here once it has an overload.
  // EncodeCompact adds no line break at the end, and the expected texts have none.
  return {EncodeCompact(ToJson(*r)), ""};
}
// For reads that return a list. Despite the name it demands exactly one record: kRows gives each
// list read in the table a single match, so a second one means the query returned rows it should
// have filtered out.
template <typename T>
Got FirstOf(const Result<std::vector<T>>& r) {
  if (!r) return {"error: " + r.error().Text(), ""};
  // Also guards the front() below, which is undefined on an empty vector. An empty list gives
  // "rows: 0".
  if (r->size() != 1) return {"rows: " + std::to_string(r->size()), ""};
  return {EncodeCompact(ToJson(r->front())), ""};
}

// One read and the exact text it must give. The text is compared character by character, so moving
// a key in a record's JSON fails the case even when all the values are right.
struct Case {
  const char* record;
  // Takes the store as const, so a case can only call functions that accept a const store. The
  // lambdas capture nothing and find their rows by the fixed ids in kRows.
  std::function<Got(const Store&)> read;
  const char* json;
  // The default lets a case leave this out; only Session and Suggestion set it.
  const char* hidden = "";
};

// Each case only reads, so their order is free, and adjacent raw strings join into one text.
// Columns holding JSON mostly come out as quoted strings: metadata {"x":1} becomes "{\"x\":1}".
// The parent_skill_ids column is the exception and comes out as a real array. Some members have no
// column of their own: a secret's has_value is true with the ciphertext X'0102' stored, and its
// last_used_at of 650 is the time of the audit row. The usage's ended_at of 456 is resolved_at,
// and also 401 + 55.
const Case kCases[] = {
    {"Project", [](const Store& s) { return JsonOf(GetProject(s, "p1")); },
     R"({"id":"p1","slug":"proj-slug","name":"Proj Name","description":"Proj desc","dirs":["/a","/b"],)"
     R"("created_at":101,"updated_at":102,"workspace_dir":"/ws/p"})"},
    {"Project (list)", [](const Store& s) { return FirstOf(ListProjects(s)); },
     R"({"id":"p1","slug":"proj-slug","name":"Proj Name","description":"Proj desc","dirs":["/a","/b"],)"
     R"("created_at":101,"updated_at":102,"workspace_dir":"/ws/p"})"},
    {"MemoryVersion", [](const Store& s) { return JsonOf(GetMemory(s, "p1")); },
     R"({"id":7,"project_id":"p1","content":"mem","note":"note-m","created_at":103})"},
    {"Session",
     [](const Store& s) {
       // The result is kept in a variable because the JSON and the hidden member must come from
       // the same read.
       auto r = GetSession(s, "s1");
       Got g = JsonOf(r);
       // The token is left out of the JSON, so this is the only check that its column is read. A
       // record without one gives "(none)", which differs from "tok-1" and fails the case. The
       // session s0 covers the other side of optional members: most of its unset columns become
       // null, while project_id becomes an empty string.
       if (r) g.hidden = r->MCPToken.value_or("(none)");
       return g;
     },
     R"({"id":"s1","project_id":"p1","adapter":"claude-code","external_ref":"ext-1","mode":"wrapper","title":"T1",)"
     R"("status":"ended","continues":"s0","started_at":1000,"ended_at":2000,"analyzed_at":3000,"context_used":11,)"
     R"("context_limit":12,"summary":"sum","transcript_pruned":true,"workspace_dir":"/ws/s","source_dir":"/src/s",)"
     R"("launch_error":"boom","exit_code":3,"exit_signal":9,"end_note":"note-e","cli_started_at":900,)"
     R"("cli_updated_at":950,"failed":true})",
     "tok-1"},
    {"Session (empty optionals)", [](const Store& s) { return JsonOf(GetSession(s, "s0")); },
     R"({"id":"s0","project_id":"","adapter":"codex","external_ref":null,"mode":"observed","title":"",)"
     R"("status":"active","continues":null,"started_at":500,"ended_at":null,"analyzed_at":null,"context_used":0,)"
     R"("context_limit":0,"summary":"","transcript_pruned":false,"workspace_dir":"","source_dir":"",)"
     R"("launch_error":"","exit_code":null,"exit_signal":null,"end_note":"","cli_started_at":null,)"
     R"("cli_updated_at":null,"failed":false})"},
    {"TranscriptEvent", [](const Store& s) { return FirstOf(ListTranscriptEvents(s, "s1")); },
     R"({"session_id":"s1","seq":4,"role":"assistant","kind":"tool_call","content":"{\"a\":1}","tokens_in":21,)"
     R"("tokens_out":22,"created_at":1100,"tool":"Bash","call_id":"call-1","is_error":true,"model":"opus",)"
     R"("cache_read_tokens":23,"cache_write_tokens":24})"},
    {"Skill", [](const Store& s) { return JsonOf(GetSkill(s, "k1")); },
     R"({"id":"k1","project_id":"p1","slug":"sk","name":"Skill","content":"body","created_at":201,"updated_at":202,)"
     R"("active_generation":3,"evolution_policy":"auto_total","origin":"retro","metadata":"{\"x\":1}"})"},
    {"SkillGeneration", [](const Store& s) { return FirstOf(ListGenerations(s, "k1")); },
     R"({"id":31,"skill_id":"k1","generation":2,"evolution_type":"variant","parent_skill_ids":["a","b"],"diff":"d",)"
     R"("snapshot":"snap","change_summary":"cs","evidence":"ev","authorship":"engine_auto","created_at":301,)"
     R"("previous_generation":1})"},
    {"SkillUsage", [](const Store& s) { return FirstOf(ListSkillUsage(s, "k1", 10)); },
     R"({"id":41,"generation":2,"outcome":"success","started_at":401,"ended_at":456,"duration_ms":55})"},
    {"Suggestion",
     [](const Store& s) {
       auto r = GetSuggestion(s, "g1");
       Got g = JsonOf(r);
       // The applied generation is not in the JSON either. It is turned into text to fit the
       // shared string member, so the stored 8 is compared as "8". After a failed read it stays
       // empty and the case fails on both members.
       if (r) g.hidden = std::to_string(r->AppliedGeneration);
       return g;
     },
     R"({"id":"g1","project_id":"p1","session_id":"s1","skill_id":"k1","type":"skill.update","status":"accepted",)"
     R"("title":"Sg","payload":"{\"p\":2}","evidence":"evid","origin":"chat","created_at":501,"resolved_at":502})",
     "8"},
    {"Secret", [](const Store& s) { return JsonOf(GetSecret(s, "x1")); },
     R"({"id":"x1","project_id":"p1","name":"TOKEN","mode":"value","recipe":"rec","policy":"always",)"
     R"("injectable":true,"has_value":true,"created_at":601,"updated_at":602,"last_used_at":650})"},
    {"SecretAudit", [](const Store& s) { return FirstOf(ListAllSecretAudit(s, 10, 0)); },
     R"({"id":51,"secret_id":"x1","secret_name":"TOKEN","session_id":"s1","project_id":"p1","action":"granted",)"
     R"("detail":"det","created_at":650})"},
    {"RetroRun", [](const Store& s) { return JsonOf(GetRetroRun(s, "r1")); },
     R"({"id":"r1","status":"paused","depth":"leve","scope":"{\"a\":1}","budget_per_hour":61,"budget_total":62,)"
     R"("llm_calls":63,"created_at":701,"updated_at":702,"last_error":"err","pause_reason":"usuario"})"},
    {"RetroCluster", [](const Store& s) { return JsonOf(GetRetroCluster(s, "c1")); },
     R"({"id":"c1","run_id":"r1","name":"Cl","description":"cd","existing_project_id":"p1","dirs":"[\"/a\"]",)"
     R"("session_ids":"[\"s1\"]","decision":"approved","approved_project_id":"p1","created_at":801})"},
    {"ChatThread", [](const Store& s) { return JsonOf(GetChatThread(s, "t1")); },
     R"({"id":"t1","scope":"{\"s\":1}","provider":"claude","model":"opus","title":"Th","created_at":901,)"
     R"("updated_at":902})"},
    {"ChatMessage", [](const Store& s) { return FirstOf(ListChatMessages(s, "t1")); },
     R"({"thread_id":"t1","seq":2,"role":"assistant","content":"ans","sources":"[\"x\"]","created_at":903,)"
     R"("status":"stopped","suggestions":"[\"g1\"]"})"},
};

using RecordFields = StoreTest;

TEST_F(RecordFields, EveryRecordReadsBackEveryMemberIntoItsJson) {
  // The rows go in from parent to child, because foreign keys may refuse a row whose parent is not
  // there yet: s0 comes before s1, which continues it, and the skill before its generations and
  // usage. A new row belongs after those it points at.
  Exec(kRows);
  const Store& reader = *store;
  for (const Case& c : kCases) {
    // Adds the record's name to a failure, since both checks below are the same lines for every
    // case.
    SCOPED_TRACE(c.record);
    Got got = c.read(reader);
    // EXPECT rather than ASSERT, so one wrong record does not hide the ones after it.
    EXPECT_EQ(got.json, c.json);
    EXPECT_EQ(got.hidden, c.hidden);
  }
}

// The records no row holds: written from a filled record, a whole float
// without a fraction.
TEST(RecordJson, RecordsWithoutRowsWriteEveryMember) {
  // The numbers are set by hand and differ from each other, so two swapped keys change the text.
  // They need not make sense together: five failures in a row with an ErrorCount of 1 is fine, as
  // ToJson writes what it is given and works nothing out.
  SkillStats st;
  st.TotalUses = 4;
  st.SuccessCount = 3;
  st.ErrorCount = 1;
  st.EdgeCases = 2;
  st.AvgDurationMs = 1500;
  // A binary float holds 0.75 exactly, so the printed digits do not depend on rounding. A rate
  // such as 0.7 has no exact form and would tie the test to how floats are shortened.
  st.SuccessRate = 0.75;
  st.Trend = "improving";
  st.ConsecFail = 5;
  EXPECT_EQ(EncodeCompact(ToJson(st)),
            R"({"total_uses":4,"success_count":3,"error_count":1,"edge_cases":2,"avg_duration_ms":1500,)"
            R"("success_rate":0.75,"trend":"improving","consec_fail":5})");
  // Filled by position, so this also fixes the order of the members: skill id, note, inputs,
  // credentials. Swapping two of them in the struct could still compile, but the letters would
  // land under the wrong keys.
  PipelineStep step{"k1", "n", "i", "c"};
  EXPECT_EQ(EncodeCompact(ToJson(step)), R"({"skill_id":"k1","note":"n","inputs":"i","credentials":"c"})");
}

}  // namespace
