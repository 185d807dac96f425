// Recognising the system's own headless prompts, so that the sessions they
// leave behind in the CLIs' stores are not imported as the user's work.
#pragma once

#include <string_view>

namespace kelvra::metasession {

// The openings of every prompt the system sends to a headless CLI. The
// features that build these prompts start them with these constants, so the
// recogniser can never drift apart from them.
inline constexpr std::string_view kDistillOpening = "Você é um destilador de conhecimento.";
inline constexpr std::string_view kClusterOpening = "Você organiza um histórico de sessões de codificação em projetos.";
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

// The user's own words in a message: the text after the blocks the CLIs put
// before them (<session_context>, <environment_context>,
// <user_instructions>, system reminders, slash-command wrappers, ...) and
// the white space around them; "" when the message holds nothing else.
std::string_view UserWords(std::string_view text);

// The title of an imported session from its first real user message: the
// words on one line, cut at a word to under 80 characters (with "…" when
// cut); "" when the message holds no words of the user.
std::string TitleFromUserText(std::string_view text);

// The title a session gets when neither the user's words nor the CLI's own
// title give one: "Sessão <CLI> em <pasta>" ("Sessão <CLI>" without a folder).
std::string FallbackTitle(std::string_view adapter_id, std::string_view dir);

// The CLI's name as the user knows it ("claude-code" -> "Claude Code").
std::string_view AdapterDisplayName(std::string_view adapter_id);

// True when the first 1000 bytes of a session's first user text (past a
// leading session context block) hold the opening of one of our prompts.
bool IsKelvraMeta(std::string_view first_user_text);

}  // namespace kelvra::metasession
