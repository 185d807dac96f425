/*
 * Scores one matching row at a time inside FTS5: the callback reads phrase hits and row lengths
 * through the extension API and sums a BM25 term per phrase. Registration first fetches the FTS5
 * API pointer from the connection, then installs the callback on that connection alone. The
 * weights arrive as query arguments, for which SearchIdf turns row counts into values.
 */
#include "store/search_rank.h"

#include <sqlite3.h>

#include <cmath>
#include <vector>

#include "store/db.h"

namespace kelvra::store {
namespace {

constexpr double kK1 = 1.2, kB = 0.75;

// The average row length, read once per query.
struct Averages {
  double avgdl = 1;
};

void Rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int nargs, sqlite3_value** args) {
  auto* avg = static_cast<Averages*>(api->xGetAuxdata(fts, 0));
  if (!avg) {
    sqlite3_int64 rows = 0, tokens = 0;
    if (api->xRowCount(fts, &rows) != SQLITE_OK || api->xColumnTotalSize(fts, -1, &tokens) != SQLITE_OK) {
      sqlite3_result_error(ctx, "kelvra_rank: sem médias do índice", -1);
      return;
    }
    avg = new Averages{rows > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 1.0};
    if (avg->avgdl <= 0) avg->avgdl = 1;
    // On failure FTS5 has already run the deleter on `avg`, so freeing it here would free it
    // twice.
    if (api->xSetAuxdata(fts, avg, [](void* p) { delete static_cast<Averages*>(p); }) != SQLITE_OK) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
  }
  int size = 0;
  if (api->xColumnSize(fts, -1, &size) != SQLITE_OK) {
    sqlite3_result_error(ctx, "kelvra_rank: sem tamanho da linha", -1);
    return;
  }
  // A row of average length gives 1.2, so one hit adds exactly its idf (2.2 / 2.2); at twice the
  // average it is 2.1 and adds about 0.71 of it.
  const double norm = kK1 * (1 - kB + kB * size / avg->avgdl);
  const int phrases = std::min(api->xPhraseCount(fts), nargs);
  double score = 0;
  for (int i = 0; i < phrases; i++) {
    const double idf = sqlite3_value_double(args[i]);
    if (idf == 0) continue;  // an excluded phrase: never in a matching row
    Fts5PhraseIter it;
    int col = 0, off = 0;
    if (api->xPhraseFirst(fts, i, &it, &col, &off) != SQLITE_OK) continue;
    double freq = 0;
    for (; col >= 0; api->xPhraseNext(fts, &it, &col, &off)) freq += 1;
    score += idf * (freq * (kK1 + 1)) / (freq + norm);
  }
  sqlite3_result_double(ctx, -score);
}

Result<fts5_api*> Fts5Api(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &q, nullptr) != SQLITE_OK) return Fail(DbError(db));
  sqlite3_bind_pointer(q, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(q);
  sqlite3_finalize(q);
  if (!api) return Fail("sqlite: FTS5 indisponível");
  return api;
}

}  // namespace

Status RegisterSearchRank(sqlite3* db) {
  auto api = Fts5Api(db);
  if (!api) return Fail(api.error());
  if ((*api)->xCreateFunction(*api, "kelvra_rank", nullptr, Rank, nullptr) != SQLITE_OK) return Fail(DbError(db));
  return Ok();
}

double SearchIdf(double rows, double hits) {
  // A phrase in 60 of 100 rows gives a negative logarithm and gets 1e-6. It must not be 0, which
  // Rank skips as an excluded phrase.
  double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
  return idf <= 0 ? 1e-6 : idf;
}

}  // namespace kelvra::store
