// GET /api/projects with 1,000 projects of 5 directories each, answered in
// process, against loading each project with its own query.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/uuid.h"
#include "httpapi/server.h"
#include "store/db.h"
#include "store/projects.h"
#include "store/record_json.h"
#include "store/store.h"
#include "support/recorder.h"

using namespace kelvra;

namespace {

// A store in a uniquely named temporary directory, holding 1,000 projects, with an in-process
// server on top of it. The UUID keeps two runs from opening the same database.
struct Fixture {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kelvra-bench-" + NewUUID());
  std::unique_ptr<store::Store> st;
  std::unique_ptr<httpapi::Server> server;

  Fixture() {
    std::filesystem::create_directories(dir);
    st = std::move(*store::Store::Open((dir / "kelvra.db").string()));
    st->SetDataDir(dir.string());
    // Five paths for each of 1,000 projects make 5,000 directory rows. Both numbers go into the
    // path, so i = 7, d = 3 gives /home/dev/src/p7/d3 and no path repeats.
    for (int i = 0; i < 1000; ++i) {
      auto p = store::CreateProject(*st, "Projeto " + std::to_string(i), "descrição");
      for (int d = 0; d < 5; ++d)
        (void)store::AddProjectDir(*st, p->ID, "/home/dev/src/p" + std::to_string(i) + "/d" + std::to_string(d));
    }
    httpapi::Deps deps;
    // The server gets a plain pointer, so the store has to outlive it.
    deps.Store = st.get();
    server = std::make_unique<httpapi::Server>(deps, false);
  }
  // The server goes before the store it points to, and the directory is removed only once the
  // store has been destroyed.
  ~Fixture() {
    server.reset();
    st.reset();
    std::filesystem::remove_all(dir);
  }
};

// Built on the first call and shared by both benchmarks, so they read the same rows. Callers fetch
// it before their timing loop, which keeps the seeding out of the figures.
Fixture& F() {
  static Fixture f;
  return f;
}

void BM_GetProjects(benchmark::State& state) {
  auto& f = F();
  size_t bytes = 0;
  for (auto _ : state) {
    Recorder w;
    auto req = MakeRequest("GET", "/api/projects");
    f.server->ServeHTTP(req, w);
    if (w.status != 200) state.SkipWithError("status");
    bytes = w.body.size();
    benchmark::DoNotOptimize(w.body.data());
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetProjects)->Unit(benchmark::kMillisecond);

// The same answer built with one query per project, for comparison.
void BM_GetProjectsOneQueryEach(benchmark::State& state) {
  auto& f = F();
  for (auto _ : state) {
    std::vector<std::string> ids;
    {
      // The inner block gives up this connection before the GetProject calls, which are handed the
      // store instead.
      auto c = f.st->Acquire();
      store::Stmt q(c.db(), "SELECT id FROM projects ORDER BY updated_at DESC");
      while (*q.Step()) ids.push_back(q.Text(0));
    }
    std::vector<store::Project> list;
    for (const auto& id : ids) list.push_back(*store::GetProject(*f.st, id));
    // Encoding is timed here too, because the endpoint's figure also includes producing the JSON
    // text.
    std::string body = EncodeAnswer(store::ToJsonList(list));
    benchmark::DoNotOptimize(body.data());
  }
}
BENCHMARK(BM_GetProjectsOneQueryEach)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
