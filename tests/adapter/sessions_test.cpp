// Recognising the sessions our own headless prompts left in the programs'
// stores. Each program's discovery and transcripts are tested in its own
// file (claude_transcript_test, codex_transcript_test,
// gemini_sessions_test, opencode_pi_test).
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "metasession/meta.h"

using namespace kelvra;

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
