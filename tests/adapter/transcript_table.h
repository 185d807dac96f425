// Expected transcripts as tables: for each event its role, kind, tool,
// whether it failed and a piece of its content; and the usage summed over
// the session, which counts each model reply once.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.h"

namespace testing_adapter {

struct WantEvent {
  std::string role;
  std::string_view kind;
  std::string tool;
  bool is_error = false;
  std::string piece;    // found in the content ("" = any)
  std::string model{};  // checked only by tests that say which events carry one
};

struct Usage {
  int64_t in = 0, out = 0, cache_read = 0, cache_write = 0;
  bool operator==(const Usage&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Usage& u) {
  return os << "{in " << u.in << ", out " << u.out << ", cache read " << u.cache_read << ", cache write "
            << u.cache_write << "}";
}

inline Usage SumUsage(const std::vector<kelvra::adapter::TranscriptEvent>& events) {
  Usage u;
  for (const auto& e : events) {
    u.in += e.TokensIn;
    u.out += e.TokensOut;
    u.cache_read += e.CacheRead;
    u.cache_write += e.CacheWrite;
  }
  return u;
}

// Checks the events against the table, one by one, naming `what` on failure.
inline void ExpectEvents(const std::vector<kelvra::adapter::TranscriptEvent>& got, const std::vector<WantEvent>& want,
                         const std::string& what) {
  for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    if (i >= got.size()) {
      ADD_FAILURE() << what << ": missing event #" << i << " " << want[i].role << "/" << want[i].kind;
      continue;
    }
    const auto& e = got[i];
    if (i >= want.size()) {
      ADD_FAILURE() << what << ": extra event #" << i << " " << e.Role << "/" << e.Kind << ": "
                    << e.Content.substr(0, 80);
      continue;
    }
    const auto& w = want[i];
    EXPECT_EQ(e.Role, w.role) << what << " #" << i;
    EXPECT_EQ(e.Kind, w.kind) << what << " #" << i;
    EXPECT_EQ(e.Tool, w.tool) << what << " #" << i;
    EXPECT_EQ(e.IsError, w.is_error) << what << " #" << i;
    EXPECT_NE(e.Content.find(w.piece), std::string::npos)
        << what << " #" << i << ": " << e.Content.substr(0, 200) << " lacks " << w.piece;
  }
}

// What holds for every CLI's calls and results: a call's content is its
// input exactly, as compact JSON (the table's piece); calls and results
// carry the call's id; only the model's events carry usage and a model.
inline void ExpectCallShapes(const std::vector<kelvra::adapter::TranscriptEvent>& got,
                             const std::vector<WantEvent>& want, const std::string& what) {
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
    const auto& e = got[i];
    if (e.Kind == "tool_call") {
      EXPECT_EQ(e.Content, want[i].piece) << what << " #" << i;
    }
    if (e.Kind == "tool_call" || e.Kind == "tool_result") {
      EXPECT_FALSE(e.CallID.empty()) << what << " #" << i;
    }
    if (e.Role != "assistant") {
      EXPECT_EQ(e.TokensIn + e.TokensOut + e.CacheRead + e.CacheWrite, 0) << what << " #" << i;
      EXPECT_EQ(e.Model, "") << what << " #" << i;
    }
  }
}

}  // namespace testing_adapter
