// The skill health scan run after each distillation: files a proactive
// correction for every skill whose latest uses keep failing, and takes back
// the engine's freedom to change a skill when its automatic change made it worse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "distill/engine.h"

namespace kelvra::store {
struct Skill;
}

namespace kelvra::distill {

inline constexpr int64_t kDefaultConsecFailures = 2;
inline constexpr std::string_view kProactiveChangeSummary = "correção proativa por degradação de saúde";
inline constexpr std::string_view kSuspendReason = "degradação de saúde após aplicação automática";

// The setting health_consec_failures: a whole number of digits only, above
// zero; anything else (the empty text and "0" included) gives the default.
int64_t ParseConsecFailures(std::string_view text);
// "Saúde degradada: N falha(s) consecutiva(s), taxa de sucesso P% em U uso(s)."
std::string HealthDiagnosis(int64_t consec_failures, double success_rate, int64_t total_uses);

class HealthChecker : public HealthScan {
 public:
  // bus may be null (nothing is published).
  HealthChecker(store::Store* st, knowledge::Service* knowledge, bus::Bus* bus)
      : store_(st), knowledge_(knowledge), bus_(bus) {}

  // Scans every skill, most recently updated first; a store error ends the
  // scan (logged) and keeps what it filed so far. Returns the corrections filed.
  int RunHealth() override;

 private:
  kelvra::Status Scan(int& filed);
  // Back to "manual" when the active generation, written by auto-apply, does
  // worse than the generations before it or failed its first uses.
  kelvra::Status SuspendIfDegraded(const store::Skill& k);

  store::Store* store_;
  knowledge::Service* knowledge_;
  bus::Bus* bus_;
};

}  // namespace kelvra::distill
