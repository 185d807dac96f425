// Full-text search over a generated history: the first import without and
// with the index (until the sessions are listed and until the index behind
// them is complete; its size), then two-word and phrase queries as
// the search endpoint runs them (count, rank, the first 20 snippets), with
// words of middling frequency taken from the index's own vocabulary.
// Usage: search_bench ROOT DATA_DIR
//        search_bench --queries DB   (the queries only, over a store made before)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "adapter/claudecode/claudecode.h"
#include "core/fs.h"
#include "importer/importer.h"
#include "no_index.h"
#include "search/search.h"
#include "sqlite/open.h"
#include "store/db.h"
#include "store/search_indexer.h"
#include "store/store.h"

using namespace kelvra;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Imported {
  std::unique_ptr<store::Store> st;
  double ms = 0, indexed_ms = 0;
  int64_t sessions = 0;
};

// A fresh store under `dir` with the corpus imported; `index` false indexes
// nothing, for the cost without the indexes.
Imported ImportInto(const std::string& root, const std::string& dir, bool index) {
  (void)fs::MakeDirAll(dir, 0700);
  auto st = store::Store::Open(fs::JoinPath(dir, "kelvra.db"));
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().Text().c_str());
    std::exit(1);
  }
  if (!index) bench::IndexNothing(**st);
  adapter::claudecode::Adapter a;
  a.ProjectsRoot = root;
  importer::Importer imp(st->get(), nullptr);
  auto t0 = Clock::now();
  auto r = imp.Import(a);
  double listed = Ms(t0);
  if (!r.Error.empty()) std::fprintf(stderr, "import: %s\n", r.Error.c_str());
  while (index && !(*st)->SearchIndex().Progress().done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double indexed = Ms(t0);
  // Queries run on the index as it stays: merged after the catch-up.
  while (index && !(*st)->SearchIndex().Progress().settled) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return {std::move(*st), listed, indexed, r.Imported};
}

double Scalar(store::Store& s, const std::string& sql) {
  auto c = s.AcquireSearch();
  store::Stmt q(c.db(), sql);
  auto row = q.Step();
  return row && *row ? q.Double(0) : -1;
}

// The index's terms found in between `lo` and `hi` events, read from the
// index file on a connection of the bench's own.
std::vector<std::string> Terms(const std::string& index_path, double lo, double hi) {
  auto opened = sqlite::OpenReadWrite(index_path);
  if (!opened) return {};
  sqlite3* db = opened->get();
  (void)store::Exec(db, "CREATE VIRTUAL TABLE temp.vocab USING fts5vocab(main, 'search_events', 'row')");
  store::Stmt q(db, "SELECT term FROM temp.vocab WHERE doc BETWEEN ? AND ? ORDER BY term");
  q.BindAll(static_cast<int64_t>(lo), static_cast<int64_t>(hi));
  std::vector<std::string> out;
  while (auto row = q.Step()) {
    if (!*row) break;
    out.push_back(q.Text(0));
  }
  return out;
}

// Two adjacent words of random events: phrases that occur.
std::vector<std::string> Phrases(store::Store& s, int n, std::mt19937& rng) {
  std::vector<std::string> out;
  int64_t max_rowid = static_cast<int64_t>(Scalar(s, "SELECT MAX(rowid) FROM transcript_events"));
  auto c = s.AcquireSearch();
  while (static_cast<int>(out.size()) < n) {
    store::Stmt q(c.db(), "SELECT substr(content, 1, 2000) FROM transcript_events WHERE rowid >= ? LIMIT 1");
    q.Bind(static_cast<int64_t>(rng() % max_rowid));
    auto row = q.Step();
    if (!row || !*row) continue;
    std::string text = q.Text(0);
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
      size_t sp = text.find(' ', at);
      if (sp == std::string::npos) sp = text.size();
      if (sp > at) words.push_back(text.substr(at, sp - at));
      at = sp + 1;
    }
    if (words.size() < 4) continue;
    size_t i = 1 + rng() % (words.size() - 3);  // not the first or last word: they may be cut
    out.push_back("\"" + words[i] + " " + words[i + 1] + "\"");
  }
  return out;
}

struct Figures {
  double p50 = 0, p95 = 0, max = 0;
  double mean_total = 0;
};

Figures Time(store::Store& s, const std::vector<std::string>& queries) {
  std::vector<double> ms;
  double totals = 0;
  for (int pass = 0; pass < 2; pass++) {  // the first pass warms the page cache
    ms.clear();
    totals = 0;
    for (const auto& q : queries) {
      auto t0 = Clock::now();
      auto page = search::Search(s, search::Request{.q = q});
      ms.push_back(Ms(t0));
      if (!page)
        std::fprintf(stderr, "%s: %s\n", q.c_str(), page.error().Text().c_str());
      else
        totals += static_cast<double>(page->total);
    }
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<size_t>(p * ms.size()))]; };
  return {at(0.5), at(0.95), ms.back(), totals / queries.size()};
}

void Report(const char* what, const Figures& f) {
  std::printf("%-26s p50 %6.1f ms  p95 %6.1f ms  max %6.1f ms  (%.0f hits on average)\n", what, f.p50, f.p95, f.max,
              f.mean_total);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROOT DATA_DIR\n", argv[0]);
    return 2;
  }
  Imported idx;
  std::string db_path;
  if (std::string(argv[1]) == "--queries") {
    db_path = argv[2];
    auto st = store::Store::Open(db_path);
    if (!st) return 1;
    idx.st = std::move(*st);
    while (!idx.st->SearchIndex().Progress().done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } else {
    std::string root = argv[1], data = argv[2];
    auto plain = ImportInto(root, fs::JoinPath(data, "plain"), false);
    double plain_ms = plain.ms;
    std::printf("plain import: %lld sessions\n", static_cast<long long>(plain.sessions));
    idx = ImportInto(root, fs::JoinPath(data, "indexed"), true);
    db_path = fs::JoinPath(fs::JoinPath(data, "indexed"), "kelvra.db");
    std::printf("import without index %8.1f s\n", plain_ms / 1000);
    std::printf("import with index    %8.1f s until listed (%.2fx), %.1f s until indexed (%.2fx; %lld sessions)\n",
                idx.ms / 1000, idx.ms / plain_ms, idx.indexed_ms / 1000, idx.indexed_ms / plain_ms,
                static_cast<long long>(idx.sessions));
  }
  store::Store& s = *idx.st;
  double index_bytes = Scalar(s, "SELECT SUM(pgsize) FROM dbstat('idx')") +
                       Scalar(s, "SELECT SUM(pgsize) FROM dbstat WHERE name LIKE 'search%'");
  double all_bytes = Scalar(s, "SELECT SUM(pgsize) FROM dbstat") + Scalar(s, "SELECT SUM(pgsize) FROM dbstat('idx')");
  std::printf("index size           %8.1f MiB of %.1f MiB in the two files\n", index_bytes / (1 << 20),
              all_bytes / (1 << 20));

  const double events = Scalar(s, "SELECT COUNT(*) FROM transcript_events");
  std::printf("events               %8.0f\n", events);
  std::mt19937 rng(7);
  // Words in 0.1% to 1% of the events: what one looks for.
  const std::string index_path = store::SearchIndexPathFor(db_path);
  auto mid = Terms(index_path, events * 0.001, events * 0.01);
  auto common = Terms(index_path, events * 0.2, events);
  if (mid.size() < 2 || common.size() < 2) {
    std::fprintf(stderr, "vocabulary too small for the queries (%zu, %zu terms)\n", mid.size(), common.size());
    return 1;
  }
  std::vector<std::string> two, broad;
  for (int i = 0; i < 100; i++) two.push_back(mid[rng() % mid.size()] + " " + mid[rng() % mid.size()]);
  for (int i = 0; i < 20; i++) broad.push_back(common[rng() % common.size()] + " " + common[rng() % common.size()]);
  Report("two words (0.1-1% each)", Time(s, two));
  Report("phrase of two words", Time(s, Phrases(s, 100, rng)));
  Report("two common words (>20%)", Time(s, broad));
  return 0;
}
