#include "store/compressed_text.h"

#include <sqlite3.h>
#include <zlib.h>

#include <cstdint>

namespace kelvra::store {
namespace {

// Byte 0 names the format, so it can change: 1 is a zlib stream after the
// text's length in 4 bytes, little-endian.
constexpr unsigned char kPackedFormatZlib = 1;
constexpr size_t kPackedHeaderBytes = 5;
// Deflate never packs more than about 1,032 bytes into one: a larger length
// than that allows is a damaged header, refused before allocating.
constexpr size_t kPackedMaxRatio = 1032;
// The fastest level: the import writes these texts on its hot path, and
// transcripts (JSON, logs, code) already shrink several times at it.
constexpr int kPackedLevel = Z_BEST_SPEED;

// A damaged BLOB: the fallback argument when given, else an error.
void DamagedPackedText(sqlite3_context* ctx, sqlite3_value** argv, int argc, const char* error) {
  if (argc > 1) return sqlite3_result_value(ctx, argv[1]);
  sqlite3_result_error(ctx, error, -1);
}

void KelvraText(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB) return sqlite3_result_value(ctx, argv[0]);
  const auto* data = static_cast<const char*>(sqlite3_value_blob(argv[0]));
  std::string_view blob(data ? data : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  auto text = InflateTranscriptText(blob);
  if (!text) return DamagedPackedText(ctx, argv, argc, "kelvra_text: texto comprimido danificado");
  sqlite3_result_text64(ctx, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

bool CompressTranscriptText(std::string_view text, std::string* out) {
  if (text.size() < kCompressTextFrom || text.size() > kCompressTextUpTo) return false;
  uLongf packed = compressBound(static_cast<uLong>(text.size()));
  out->resize(kPackedHeaderBytes + packed);
  auto* bytes = reinterpret_cast<unsigned char*>(out->data());
  bytes[0] = kPackedFormatZlib;
  const auto size = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<unsigned char>(size >> (8 * i));
  if (compress2(bytes + kPackedHeaderBytes, &packed, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), kPackedLevel) != Z_OK)
    return false;
  out->resize(kPackedHeaderBytes + packed);
  return out->size() < text.size();
}

Result<std::string> InflateTranscriptText(std::string_view blob) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  if (blob.size() <= kPackedHeaderBytes || bytes[0] != kPackedFormatZlib)
    return Fail("texto comprimido: formato desconhecido");
  size_t size = 0;
  for (int i = 0; i < 4; ++i) size |= static_cast<size_t>(bytes[1 + i]) << (8 * i);
  const size_t packed = blob.size() - kPackedHeaderBytes;
  if (size > kCompressTextUpTo || size > packed * kPackedMaxRatio) return Fail("texto comprimido: tamanho inválido");
  std::string text(size, '\0');
  uLongf got = static_cast<uLongf>(size);
  uLong read = static_cast<uLong>(packed);
  int rc = uncompress2(reinterpret_cast<Bytef*>(text.data()), &got, bytes + kPackedHeaderBytes, &read);
  if (rc != Z_OK || got != size || read != packed) return Fail("texto comprimido: dados danificados");
  return text;
}

void BindTranscriptContent(Stmt& q, std::string_view text) {
  // One buffer per writing thread: the bind copies the bytes it is given.
  thread_local std::string packed;
  if (CompressTranscriptText(text, &packed)) {
    q.BindBlob(packed);
  } else {
    q.BindNoCopy(text);
  }
}

Status RegisterTranscriptText(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (int args : {1, 2})
    if (sqlite3_create_function(db, "kelvra_text", args, kFlags, nullptr, KelvraText, nullptr, nullptr) != SQLITE_OK)
      return Fail(DbError(db));
  return Ok();
}

}  // namespace kelvra::store
