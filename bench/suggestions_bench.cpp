// The review queue with 100,000 suggestions in the store: GET
// /api/suggestions?limit=200 (the first page, and one filtered by project
// and status) and accepting one memory addition, answered in process.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/uuid.h"
#include "httpapi/server.h"
#include "knowledge/service.h"
#include "store/projects.h"
#include "store/store.h"
#include "store/suggestions.h"
#include "support/knowledge_services.h"
#include "support/recorder.h"

using namespace kelvra;

namespace {

constexpr int kSuggestions = 100000;

// A store seeded with 20 projects and kSuggestions suggestions, plus the knowledge services and
// the server that work on it. The constructor builds them in order of dependency.
struct Fixture {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kelvra-bench-" + NewUUID());
  std::unique_ptr<store::Store> st;
  std::unique_ptr<KnowledgeServices> knowledge;
  std::unique_ptr<httpapi::Server> server;
  std::string project_id;

  Fixture() {
    std::filesystem::create_directories(dir);
    st = std::move(*store::Store::Open((dir / "kelvra.db").string()));
    st->SetDataDir(dir.string());
    std::vector<std::string> projects;
    for (int i = 0; i < 20; ++i) projects.push_back(store::CreateProject(*st, "Projeto " + std::to_string(i), "")->ID);
    // The filtered listing and the accept benchmark both use this first project.
    project_id = projects[0];
    {
      // The seeding runs inside a single transaction, and the block gives up the connection before
      // the services are built.
      auto c = st->Acquire();
      (void)c.Transaction([&]() -> Status {
        for (int i = 0; i < kSuggestions; ++i) {
          store::Suggestion s;
          // Projects take turns, so each gets 5,000 suggestions. Those of project 0 have i
          // divisible by 20, hence by 4, and the rejection below skips them all: i = 40 stays
          // unresolved, i = 41 is rejected. Changing either number changes how many rows the
          // pending filter matches.
          s.ProjectID = projects[i % projects.size()];
          s.Type = i % 3 ? "add_memory" : "create_skill";
          s.Title = "Sugestão " + std::to_string(i);
          s.Payload = R"({"content":"- usar pnpm, nunca npm, neste repositório"})";
          s.Evidence = "visto na sessão";
          auto made = store::CreateSuggestion(*st, s);
          if (!made) return Fail(made.error());
          // Most of a long history is resolved.
          if (i % 4) (void)store::ResolveSuggestion(*st, made->ID, "rejected");
        }
        return Ok();
      });
    }
    knowledge = std::make_unique<KnowledgeServices>(st.get(), nullptr, nullptr);
    httpapi::Deps deps;
    deps.store = st.get();
    deps.knowledge = knowledge.get();
    server = std::make_unique<httpapi::Server>(deps, false);
  }
  // Reverse order of construction: the server points to the services and the store, and the
  // services point to the store.
  ~Fixture() {
    server.reset();
    knowledge.reset();
    st.reset();
    std::filesystem::remove_all(dir);
  }
};

// One instance for all three benchmarks, so what the accept benchmark writes remains visible to
// whatever runs after it.
Fixture& F() {
  static Fixture f;
  return f;
}

// Shared body of the two listings. Building the request and the recorder is part of the measured
// time, and the counter keeps the size of the last answer.
void Get(benchmark::State& state, const std::string& path) {
  auto& f = F();
  size_t bytes = 0;
  for (auto _ : state) {
    Recorder w;
    auto req = MakeRequest("GET", path);
    f.server->ServeHTTP(req, w);
    if (w.status != 200) state.SkipWithError("status");
    bytes = w.body.size();
    benchmark::DoNotOptimize(w.body.data());
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_ListFirstPage(benchmark::State& state) { Get(state, "/api/suggestions?limit=200"); }
void BM_ListPendingOfProject(benchmark::State& state) {
  Get(state, "/api/suggestions?limit=200&status=pending&project_id=" + F().project_id);
}

void BM_AcceptMemoryAddition(benchmark::State& state) {
  auto& f = F();
  for (auto _ : state) {
    // Each iteration accepts a new suggestion of its own; creating it stays outside the timing.
    state.PauseTiming();
    store::Suggestion s;
    s.ProjectID = f.project_id;
    s.Type = "add_memory";
    s.Title = "Regra";
    s.Payload = R"({"content":"- rodar os testes antes do commit"})";
    std::string id = store::CreateSuggestion(*f.st, s)->ID;
    state.ResumeTiming();
    Recorder w;
    auto req = MakeRequest("POST", "/api/suggestions/" + id + "/accept");
    f.server->ServeHTTP(req, w);
    // The answer's body becomes the error message, so a failed accept shows the server's reason.
    if (w.status != 200) state.SkipWithError(w.body.c_str());
  }
}

}  // namespace

// Benchmarks run in the order registered, so the listings are measured before the accepts add
// rows.
BENCHMARK(BM_ListFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPendingOfProject)->Unit(benchmark::kMillisecond);
// The fixed count limits the growth to 200 more suggestions, instead of letting the library choose
// how many iterations to run.
BENCHMARK(BM_AcceptMemoryAddition)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_MAIN();
