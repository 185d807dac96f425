/*
 * Keeps at most one login code in memory: Issue replaces it and sets its deadline, Redeem compares
 * and clears it, both under one mutex so that two racing requests cannot spend the same code.
 */
#include "http/login_code.h"

#include "core/clock.h"
#include "core/hex.h"
#include "core/uuid.h"
#include "http/auth.h"

namespace kelvra::http {

LoginCodes::LoginCodes(std::function<int64_t()> now) : now_(now ? std::move(now) : std::function<int64_t()>(NowMs)) {}

std::string LoginCodes::Issue() {
  unsigned char bytes[32];
  RandomBytes(bytes, sizeof bytes);
  std::string code = HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  std::lock_guard lk(mu_);
  code_ = code;
  expires_ms_ = now_() + kLifetimeMs;
  return code;
}

bool LoginCodes::Redeem(std::string_view code) {
  std::lock_guard lk(mu_);
  // A wrong code leaves the outstanding one usable. The empty test keeps an empty `code` from
  // matching when none is outstanding.
  if (code_.empty() || !SameSecret(code, code_)) return false;
  const bool fresh = now_() < expires_ms_;
  code_.clear();  // spent, and an expired one is of no further use either
  return fresh;
}

}  // namespace kelvra::http
