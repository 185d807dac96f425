// Discovery and transcript reading of the sessions each program stores, on
// files the real programs wrote and small files with the awkward cases.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "adapter/claudecode/claudecode.h"
#include "adapter/codex/codex.h"
#include "adapter/gemini/gemini.h"
#include "adapter/opencode/opencode.h"
#include "adapter/pidev/pidev.h"
#include "core/rfc3339.h"
#include "support/fakes.h"
#include "metasession/meta.h"

using namespace kelvra;
using namespace kelvra::adapter;
using namespace testing_adapter;

namespace {

void SetMtime(const std::string& path, int64_t ms) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = ms / 1000;
  ts[0].tv_nsec = ts[1].tv_nsec = (ms % 1000) * 1000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

int64_t Ms(const char* rfc3339) { return *ParseRFC3339Ms(rfc3339); }

std::vector<std::string> Refs(const std::vector<ExternalSession>& ss) {
  std::vector<std::string> out;
  for (auto& s : ss) out.push_back(s.ExternalRef);
  return out;
}

}  // namespace

// Gemini: see gemini_sessions_test.cpp.

TEST(MetaSession, RecognisesOurOwnPrompts) {
  const std::string pad(990, 'x');
  const std::pair<std::string, bool> cases[] = {
      {"Você é um destilador de conhecimento. Leia.", true},
      {"Contexto\nVocê organiza um histórico de sessões de codificação em projetos. ...", true},
      {pad + "Você é um destilador de conhecimento.", false},  // beyond the first 1000 bytes
      {"Voce e um destilador de conhecimento.", false},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(metasession::IsKelvraMeta(text), want) << text.substr(0, 40);
}
