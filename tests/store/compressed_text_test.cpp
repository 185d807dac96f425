// Transcript texts stored compressed: every kind of text written by the
// store's writers reads back the same through each reader (the transcript
// page, a search hit and its text, the index's removal after a prune and a
// fresh read), rows written plain before compression still read and search
// the same, and a damaged BLOB is an error (or the indexer's fallback),
// never a crash or a huge allocation.
#include "store/compressed_text.h"

#include <gtest/gtest.h>

#include <random>

#include "store/search.h"
#include "store/sessions.h"
#include "store/store_fixture.h"

namespace kelvra::store {
namespace {

std::string Repeat(std::string_view unit, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  out.resize(bytes);
  return out;
}

// Bytes from 1 to 255 (no NUL): nothing to deflate.
std::string RandomBytes(size_t n) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> byte(1, 255);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(byte(gen));
  return out;
}

struct TextCase {
  const char* name;
  std::string body;    // after the row's search word and a line break
  const char* stored;  // typeof(content) expected
};

// Each row starts with its own search word and a line break ("marca3\n").
constexpr size_t kWordLine = 7;

std::vector<TextCase> TextCases() {
  return {
      {"empty", "", "text"},
      {"short", "oi, tudo bem?", "text"},
      {"one byte below the threshold", Repeat("abc ", kCompressTextFrom - kWordLine - 1), "text"},
      {"exactly at the threshold", Repeat("abc ", kCompressTextFrom - kWordLine), "blob"},
      {"large compressible", Repeat("{\"tool\":\"Bash\",\"output\":\"ok\"}\n", 300'000), "blob"},
      {"large incompressible", RandomBytes(64 * 1024), "text"},
      {"multi-byte UTF-8", Repeat("ação, órgão, 日本語, emoji 🎉 e mais; ", 50'000), "blob"},
  };
}

class CompressedTextTest : public StoreTest {
 protected:
  std::string NewSession() {
    Session s;
    s.Adapter = "claude-code";
    s.Mode = "observed";
    s.StartedAt = Now();
    auto made = CreateSession(*store, s);
    EXPECT_TRUE(made) << made.error().Text();
    return made ? made->ID : "";
  }

  // Waits until the indexer has applied every queued change.
  void WaitIndexed() {
    while (SyncSearchIndex(*store, true).pending > 0) {
    }
  }

  // Events whose indexed text holds the word, straight from the index.
  int64_t IndexHits(const std::string& word) {
    auto c = store->AcquireSearch();
    Stmt q(c.db(), "SELECT COUNT(*) FROM idx.search_events WHERE search_events MATCH ?");
    q.Bind("\"" + word + "\"");
    auto row = q.Step();
    EXPECT_TRUE(row && *row) << (row ? "" : row.error().Text());
    return q.Int(0);
  }

  // The search hit for the word and the text the search reads for it.
  std::optional<std::string> FoundText(const std::string& word) {
    SearchFilter f;
    f.match = "\"" + word + "\"";
    f.phrases = {f.match};
    auto ranked = RankSearch(*store, SearchSource::Events, f, 10);
    EXPECT_TRUE(ranked) << ranked.error().Text();
    if (!ranked || ranked->rows.size() != 1) return std::nullopt;
    auto text = SearchRowText(*store, ranked->rows[0]);
    EXPECT_TRUE(text) << text.error().Text();
    return text ? std::optional(*text) : std::nullopt;
  }

  // Every case, through every reader; `contents` as written, in seq order.
  void ExpectReadsBack(const std::string& session, const std::vector<std::string>& contents,
                       const std::vector<std::string>& words) {
    auto page = ListTranscriptPage(*store, session, 0, 100);
    ASSERT_TRUE(page) << page.error().Text();
    ASSERT_EQ(page->size(), contents.size());
    WaitIndexed();
    for (size_t i = 0; i < contents.size(); ++i) {
      EXPECT_EQ((*page)[i].Content, contents[i]) << "page read, row " << i;
      EXPECT_EQ(FoundText(words[i]), contents[i]) << "search text, row " << i;
    }
  }
};

TEST(CompressTranscriptText, StoresOnlyWhatShrinksAndInflatesItBack) {
  std::string packed;
  EXPECT_FALSE(CompressTranscriptText(Repeat("a", kCompressTextFrom - 1), &packed));
  EXPECT_FALSE(CompressTranscriptText(RandomBytes(8192), &packed));
  const std::string text = Repeat("linha de log repetida\n", 100'000);
  ASSERT_TRUE(CompressTranscriptText(text, &packed));
  EXPECT_LT(packed.size(), text.size() / 10);
  auto back = InflateTranscriptText(packed);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, text);
}

TEST(CompressTranscriptText, DamagedBlobsAreErrors) {
  std::string good;
  ASSERT_TRUE(CompressTranscriptText(Repeat("abcdef ", 4096), &good));
  std::string huge_length = good;  // claims 4 GiB from a few bytes: refused before allocating
  huge_length[1] = huge_length[2] = huge_length[3] = huge_length[4] = '\xff';
  std::string short_length = good;  // the stream holds more than the header says
  short_length[1] = static_cast<char>(short_length[1] - 1);
  std::string flipped = good;
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x5a);
  const std::string cases[] = {"",
                               std::string("\x01", 1),
                               std::string("\x02") + good.substr(1),  // a format not known
                               huge_length,
                               short_length,
                               good.substr(0, good.size() - 8),  // cut short
                               good + "x",                       // trailing bytes
                               flipped};
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_FALSE(InflateTranscriptText(cases[i])) << "case " << i;
}

TEST_F(CompressedTextTest, EveryTextReadsBackThroughEveryReader) {
  const std::string session = NewSession();
  std::vector<std::string> contents, words;
  std::vector<TextCase> cases = TextCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    words.push_back("marca" + std::to_string(i));
    contents.push_back(words.back() + "\n" + cases[i].body);
    // The live writer here; the import's batched writer (a fresh read after
    // a prune) below.
    ASSERT_TRUE(AppendTranscriptEvent(*store, session, "user", "text", contents.back(), 0, 0)) << cases[i].name;
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    auto c = store->Acquire();
    Stmt q(c.db(), "SELECT typeof(content) FROM transcript_events WHERE session_id = ? AND seq = ?");
    q.BindAll(session, static_cast<int64_t>(i + 1));
    ASSERT_TRUE(q.Step().value_or(false));
    EXPECT_EQ(q.Text(0), cases[i].stored) << cases[i].name << ", " << contents[i].size() << " bytes";
  }
  ExpectReadsBack(session, contents, words);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM transcript_events WHERE length(kelvra_text(content)) > 0"),
            static_cast<int64_t>(cases.size()));

  // A prune hands the index the texts it was given: none of the words is
  // left in it. The fresh read writes them again through the batched writer.
  ASSERT_TRUE(PruneSessionTranscript(*store, session));
  WaitIndexed();
  for (const auto& w : words) EXPECT_EQ(IndexHits(w), 0) << w << " left in the index after the prune";
  auto restored = RestorePrunedTranscript(*store, session, [&](const TranscriptAdd& add) -> Result<int64_t> {
    for (const auto& text : contents) {
      TranscriptEvent e;
      e.Role = "assistant";
      e.Kind = "tool_result";
      e.Content = text;
      if (auto st = add(e); !st) return Fail(st.error());
    }
    return static_cast<int64_t>(contents.size());
  });
  ASSERT_TRUE(restored) << restored.error().Text();
  ExpectReadsBack(session, contents, words);
  ASSERT_TRUE(PruneSessionTranscript(*store, session));
  WaitIndexed();
  for (const auto& w : words) EXPECT_EQ(IndexHits(w), 0) << w << " left in the index after the second prune";
}

TEST_F(CompressedTextTest, RowsWrittenPlainBeforeCompressionReadAndSearchTheSame) {
  const std::string session = NewSession();
  const std::string long_text = "antigo0 " + Repeat("resultado de ferramenta guardado sem compressão ", 20'000);
  const std::vector<std::string> contents = {long_text, "antigo1 curto"};
  {
    auto c = store->Acquire();
    Stmt q(c.db(),
           "INSERT INTO transcript_events (session_id, seq, role, kind, content, created_at) "
           "VALUES (?1, 1, 'user', 'text', ?2, 1), (?1, 2, 'user', 'text', ?3, 1)");
    q.BindAll(session, contents[0], contents[1]);
    ASSERT_TRUE(q.Run());
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM transcript_events WHERE typeof(content) = 'text'"), 2);
  ExpectReadsBack(session, contents, {"antigo0", "antigo1"});
  ASSERT_TRUE(PruneSessionTranscript(*store, session));
  WaitIndexed();
  EXPECT_EQ(IndexHits("antigo0"), 0);
  EXPECT_EQ(IndexHits("antigo1"), 0);
}

TEST_F(CompressedTextTest, ADamagedBlobIsAnErrorForReadersAndEmptyForTheIndex) {
  const std::string session = NewSession();
  std::string packed;
  ASSERT_TRUE(CompressTranscriptText(Repeat("danificado ", 4096), &packed));
  packed[packed.size() / 2] = static_cast<char>(packed[packed.size() / 2] ^ 0x5a);
  {
    auto c = store->Acquire();
    Stmt q(c.db(),
           "INSERT INTO transcript_events (session_id, seq, role, kind, content, created_at) "
           "VALUES (?1, 1, 'user', 'text', ?2, 1)");
    q.Bind(session).BindBlob(packed);
    ASSERT_TRUE(q.Run());
  }
  ASSERT_TRUE(AppendTranscriptEvent(*store, session, "user", "text", "depois do dano", 0, 0));
  EXPECT_FALSE(ListTranscriptPage(*store, session, 0, 10));
  EXPECT_EQ(Scalar("SELECT length(kelvra_text(content, 'x')) FROM transcript_events WHERE seq = 1"), 1);
  {
    SearchRow row;
    row.rowid = Scalar("SELECT rowid FROM transcript_events WHERE seq = 1");
    EXPECT_FALSE(SearchRowText(*store, row));
  }
  // The indexer goes past it: the row after it is searchable, and removing
  // both leaves the index consistent.
  WaitIndexed();
  EXPECT_EQ(FoundText("depois"), "depois do dano");
  ASSERT_TRUE(PruneSessionTranscript(*store, session));
  WaitIndexed();
  EXPECT_EQ(IndexHits("depois"), 0);
}

}  // namespace
}  // namespace kelvra::store
