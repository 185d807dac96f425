// Recognising the system's own headless prompts, so that the sessions they
// leave behind in the CLIs' stores are not imported as the user's work.
#pragma once

#include <string_view>

namespace kelvra::metasession {

// The openings of every prompt the system sends to a headless CLI. The
// features that build these prompts start them with these constants, so the
// recogniser can never drift apart from them.
inline constexpr std::string_view kDistillOpening = "Você é um destilador de conhecimento.";
inline constexpr std::string_view kClusterOpening =
    "Você organiza um histórico de sessões de codificação em projetos.";
inline constexpr std::string_view kHandoffOpening =
    "Você está escrevendo um resumo de handoff para continuar este trabalho em uma nova sessão de um agente de "
    "código.";
inline constexpr std::string_view kChatOpening = "Você é o assistente do Chat de Destilação do kelvra.";
inline constexpr std::string_view kSynthOpening = "Você recebe as SKILLS e MEMÓRIAS já destiladas de UM projeto.";

// How far into the user's text an opening is looked for.
inline constexpr size_t kMetaWindow = 1000;

// The text after a leading <session_context>...</session_context> block (and
// the white space around it), which some CLIs put before the user's own
// words; the text unchanged when it has no such block.
std::string_view SkipSessionContext(std::string_view text);

// True when the first 1000 bytes of a session's first user text (past a
// leading session context block) hold the opening of one of our prompts.
bool IsKelvraMeta(std::string_view first_user_text);

}  // namespace kelvra::metasession
