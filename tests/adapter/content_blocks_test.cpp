// The content blocks codex and pi store ({"type", "text"} objects in an
// array) are read by one reader: a block member of an unexpected type reads
// as absent, and a value broken in the line skips the line. Before they
// shared it, pi dropped a whole message for one odd member while codex
// passed over every error, broken values included.
#include <gtest/gtest.h>

#include <optional>

#include "adapter/codex/codex.h"
#include "adapter/pidev/pidev.h"
#include "support/fakes.h"

using namespace kelvra;
using namespace kelvra::adapter;

namespace {

// The user's messages of a transcript.
std::vector<std::string> UserTexts(const Partial<std::vector<TranscriptEvent>>& read) {
  EXPECT_TRUE(read.status) << read.status.error().Text();
  std::vector<std::string> out;
  for (const auto& e : read.Value)
    if (e.Role == "user" && e.Kind == kKindText) out.push_back(e.Content);
  return out;
}

}  // namespace

TEST(ContentBlocks, CodexAndPiReadOddBlocksAlike) {
  struct Case {
    std::string label;
    std::string content;              // the message's `content`
    std::optional<std::string> want;  // the user's message; none = the line is skipped or holds no text
  };
  const Case cases[] = {
      // Where the two readers differed: pi skipped these lines.
      {"a number for a text", R"([{"type":"text","text":"a"},{"type":"text","text":42},{"type":"text","text":"b"}])",
       "a\nb"},
      {"an object for a text", R"([{"type":"text","text":{"x":"y"}},{"type":"text","text":"b"}])", "b"},
      {"a number for a type", R"([{"type":7,"text":"x"},{"type":"text","text":"b"}])", "b"},
      {"a number for a thought", R"([{"type":"thinking","thinking":5},{"type":"text","text":"b"}])", "b"},
      {"only odd texts", R"([{"type":"text","text":false},{"type":"text","text":[1]}])", std::nullopt},
      // Where codex went on past the error: the line is skipped.
      {"a broken value for a text",
       R"([{"type":"text","text":"a"},{"type":"text","text":@},{"type":"text","text":"b"}])", std::nullopt},
      // Where they agreed already.
      {"a null text", R"([{"type":"text","text":null},{"type":"text","text":"b"}])", "b"},
      {"items that are no objects", R"(["loose",3,null,{"type":"text","text":"b"}])", "b"},
      {"empty texts left out", R"([{"type":"text","text":""},{"type":"text","text":"a"},{"type":"text","text":"b"}])",
       "a\nb"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string codex_path = dir / "rollout-case.jsonl", pi_path = dir / "pi-case.jsonl";
    WriteText(codex_path, R"({"type":"session_meta","timestamp":"2026-12-16T10:00:00.000Z","payload":{"id":"c1"}})"
                          "\n"
                          R"({"type":"response_item","timestamp":"2026-12-16T10:00:01.000Z",)"
                          R"("payload":{"type":"message","role":"user","content":)" +
                              c.content + "}}\n");
    WriteText(pi_path, R"({"type":"session","id":"p1","timestamp":"2026-12-16T10:00:00.000Z","cwd":"/tmp"})"
                       "\n"
                       R"({"type":"message","timestamp":"2026-12-16T10:00:01.000Z",)"
                       R"("message":{"role":"user","content":)" +
                           c.content + "}}\n");
    const std::vector<std::string> want = c.want ? std::vector<std::string>{*c.want} : std::vector<std::string>{};
    EXPECT_EQ(UserTexts(codex::Adapter().ReadTranscript(SessionRef{"codex", "", codex_path})), want) << "codex";
    EXPECT_EQ(UserTexts(pidev::Adapter().ReadTranscript(SessionRef{"pidev", "", pi_path})), want) << "pi";
  }
}
