// The one-time login code: the address the server opens in the browser at
// start carries this short-lived code instead of the install token, so the
// token never shows on a command line or in a browser's history.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kelvra::http {

class LoginCodes {
 public:
  static constexpr int64_t kLifetimeMs = 60'000;

  // `now` gives milliseconds since the epoch (tests pass their own clock).
  explicit LoginCodes(std::function<int64_t()> now = {});

  // A new random code, valid for kLifetimeMs; any earlier code stops working.
  std::string Issue();
  // True once for the current, unexpired code; the code is spent by it.
  bool Redeem(std::string_view code);

 private:
  std::function<int64_t()> now_;
  std::mutex mu_;
  std::string code_;  // "" when none is outstanding
  int64_t expires_ms_ = 0;
};

}  // namespace kelvra::http
