// The import of a Claude Code projects tree into a fresh store: the first
// pass (MiB/s of the tree, peak RSS) until every session is listed, then
// until the full-text index behind it is complete; a pass with nothing
// changed, a pass after the session nearest 10 MB grew by a few lines, and
// one after the largest session grew. With "floor", the same files are read
// into the same rows with no index at all (no queue of changes, no indexer,
// no index of titles):
// the cost of the rows alone, to compare the product's import with.
// Usage: import_bench ROOT DATA_DIR [floor]
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "adapter/claudecode/claudecode.h"
#include "core/fs.h"
#include "core/walk.h"
#include "importer/importer.h"
#include "no_index.h"
#include "store/db.h"
#include "store/search_indexer.h"
#include "store/store.h"

using namespace kelvra;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double PeakRssMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024.0;
}

// Appends the file's last `n` lines to it again, as a program writing on would.
void Grow(const std::string& path, int n) {
  auto text = fs::ReadFile(path);
  if (!text) return;
  size_t at = text->size();
  for (int i = 0; i <= n && at > 0; ++i) at = text->rfind('\n', at - 1);
  std::ofstream(path, std::ios::app) << text->substr(at == std::string::npos ? 0 : at + 1);
}

}  // namespace

// The event text after the first import, in characters as read back, and
// what its column takes as stored. Builds that store every text plain have
// no kelvra_text(): there the column is the text.
struct StoredText {
  double characters = 0, column_bytes = 0;
  int64_t events = 0, compressed = 0;
};

StoredText MeasureStoredText(const store::Store& s) {
  auto c = s.Acquire();
  StoredText out;
  for (const char* text : {"kelvra_text(content)", "content"}) {
    store::Stmt q(c.db(), std::string("SELECT COALESCE(SUM(LENGTH(") + text +
                              ")), 0), COALESCE(SUM(LENGTH(CAST(content AS BLOB))), 0), COUNT(*), "
                              "COALESCE(SUM(typeof(content) = 'blob'), 0) FROM transcript_events");
    auto row = q.Step();
    if (!row || !*row) continue;
    out = {static_cast<double>(q.Int(0)), static_cast<double>(q.Int(1)), q.Int(2), q.Int(3)};
    break;
  }
  return out;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROOT DATA_DIR\n", argv[0]);
    return 2;
  }
  std::string root = argv[1], data = argv[2];
  const bool floor = argc > 3 && std::string(argv[3]) == "floor";
  double bytes = 0;
  std::string ten_mb, largest;
  double largest_size = 0;
  double best = 1e18, ten_mb_size = 0;
  (void)WalkFiles(root, [&](const std::string& p, const struct stat& st) {
    bytes += st.st_size;
    double off = std::fabs(static_cast<double>(st.st_size) - 10e6);
    if (off < best) best = off, ten_mb = p, ten_mb_size = static_cast<double>(st.st_size);
    if (st.st_size > largest_size) largest_size = static_cast<double>(st.st_size), largest = p;
  });
  (void)fs::MakeDirAll(data, 0700);
  auto st = store::Store::Open(fs::JoinPath(data, "kelvra.db"));
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().Text().c_str());
    return 1;
  }
  if (floor) bench::IndexNothing(**st);
  adapter::claudecode::Adapter a;
  a.ProjectsRoot = root;
  importer::Importer imp(st->get(), nullptr);

  auto t0 = Clock::now();
  auto first = imp.Import(a);
  double first_ms = Ms(t0);
  while (!floor && !(*st)->SearchIndex().Progress().done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double indexed_ms = Ms(t0);
  while (!floor && !(*st)->SearchIndex().Progress().settled) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double settled_ms = Ms(t0);
  double rss = PeakRssMiB();
  const StoredText text = MeasureStoredText(**st);
  t0 = Clock::now();
  auto same = imp.Import(a);
  double same_ms = Ms(t0);
  Grow(ten_mb, 20);
  t0 = Clock::now();
  auto grown = imp.Import(a);
  double grown_ms = Ms(t0);
  Grow(largest, 20);
  t0 = Clock::now();
  auto big = imp.Import(a);
  double big_ms = Ms(t0);
  st->reset();  // checkpoints both files

  auto size_of = [](const std::string& p) {
    struct stat s {};
    return ::stat(p.c_str(), &s) == 0 ? static_cast<double>(s.st_size) : 0.0;
  };
  const std::string db_path = fs::JoinPath(data, "kelvra.db");
  double db_size = size_of(db_path), index_size = size_of(store::SearchIndexPathFor(db_path));
  std::printf("first import %8.1f MiB/s  (%.0f MiB, %lld sessions, %.1f s)%s\n", bytes / (1 << 20) / (first_ms / 1000),
              bytes / (1 << 20), static_cast<long long>(first.Imported), first_ms / 1000,
              first.Error.empty() ? "" : (" error: " + first.Error).c_str());
  if (!floor)
    std::printf("index done   %8.1f s  (all searchable; merged into one segment at %.1f s)\n", indexed_ms / 1000,
                settled_ms / 1000);
  std::printf("peak RSS     %8.1f MiB\n", rss);
  std::printf("unchanged    %8.1f ms  (%lld imported, %lld updated)\n", same_ms, static_cast<long long>(same.Imported),
              static_cast<long long>(same.Updated));
  std::printf("one grew     %8.1f ms  (%lld updated; %s, %.1f MB)\n", grown_ms, static_cast<long long>(grown.Updated),
              ten_mb.c_str(), ten_mb_size / 1e6);
  std::printf("largest grew %8.1f ms  (%lld updated; %.1f MB)\n", big_ms, static_cast<long long>(big.Updated),
              largest_size / 1e6);
  std::printf("text stored  %8.1f M characters  (content column %.1f MiB, %lld of %lld events compressed)\n",
              text.characters / 1e6, text.column_bytes / double(1 << 20), static_cast<long long>(text.compressed),
              static_cast<long long>(text.events));
  std::printf("database     %8.1f MiB  (rows %.1f MiB, index %.1f MiB; source %.1f MiB)\n",
              (db_size + index_size) / double(1 << 20), db_size / double(1 << 20), index_size / double(1 << 20),
              bytes / (1 << 20));
  return 0;
}
