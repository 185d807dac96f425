// Transcript texts as stored: a long text that deflates well is kept as a
// BLOB (a format byte, its length, the zlib stream), every other text as
// plain TEXT. Readers see the text through the SQL function kelvra_text(),
// registered on every connection that reads transcripts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/db.h"

struct sqlite3;

namespace kelvra::store {

// Texts shorter than this stay plain: below a page they gain little, and a
// row that fits its page has no half-empty overflow page to save.
inline constexpr size_t kCompressTextFrom = 1024;
// The largest text kept compressed (and so the most an inflate allocates).
inline constexpr size_t kCompressTextUpTo = 256u << 20;

// The stored form of a long text in *out; false when the text is better
// kept plain (short, too large, or deflating saves nothing).
bool CompressTranscriptText(std::string_view text, std::string* out);

// The text a compressed BLOB holds; an error when it is damaged.
Result<std::string> InflateTranscriptText(std::string_view blob);

// Binds a transcript text to the next parameter of q in its stored form.
// The one place where transcript texts are written.
void BindTranscriptContent(Stmt& q, std::string_view text);

// Registers kelvra_text(content [, fallback]) on db: TEXT passes through, a
// compressed BLOB is inflated; a damaged one is an error, or fallback when
// given (the search indexer indexes it as that instead of stalling).
Status RegisterTranscriptText(sqlite3* db);

}  // namespace kelvra::store
