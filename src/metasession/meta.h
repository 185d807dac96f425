// Recognising the system's own headless prompts, so that the sessions they
// leave behind in the CLIs' stores are not imported as the user's work.
#pragma once

#include <string_view>

namespace kelvra::metasession {

inline constexpr std::string_view kDistillOpening = "Você é um destilador de conhecimento.";
inline constexpr std::string_view kClusterOpening =
    "Você organiza um histórico de sessões de codificação em projetos.";

// True when the first 1000 bytes of a session's first user text hold the
// opening of the distillation or the retrospective clustering prompt.
bool IsKelvraMeta(std::string_view first_user_text);

}  // namespace kelvra::metasession
