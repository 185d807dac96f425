// The score of a transcript event in a search: SQLite's BM25 formula, with
// the weight of each phrase (its IDF) given by the caller instead of counted
// by a second pass over every match, so a search that stops after its first
// matches costs what it reads.
#pragma once

#include "core/error.h"

struct sqlite3;

namespace kelvra::store {

// Registers kelvra_rank(<fts5 table>, idf_0, idf_1, ...) on a connection:
// minus the BM25 score of the row (lower is better, as bm25()), phrase i
// weighted by idf_i.
Status RegisterSearchRank(sqlite3* db);

// A phrase's IDF from the rows it matches (`hits`) of `rows`, as BM25 has it
// (never below a tiny positive weight).
double SearchIdf(double rows, double hits);

}  // namespace kelvra::store
