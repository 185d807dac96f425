// Pending approvals: an agent's request for a secret waits here until the
// user answers in the browser or the wait times out. Answer and time-out are
// decided under one lock, so exactly one of them wins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"

namespace kelvra::vault {

// What the browser shows of a pending request.
struct ApprovalRequest {
  std::string request_id;
  std::string name;        // the secret's name
  std::string session_id;  // "" without a session
  std::string project_id;  // the project the lookup ran in ("" for none)
  std::string adapter;     // the session's CLI ("" when unknown)
  int64_t created_at = 0;  // ms
  int64_t expires_at = 0;  // ms
};

// "aprovação expirou após %s" with the time-out as a duration (2m0s, 5s, 1h0m0s).
std::string ExpiredText(std::chrono::milliseconds timeout);
// A duration written as hours, minutes and seconds, leading zero units left out.
std::string FormatDuration(std::chrono::milliseconds d);

class Broker {
 public:
  // Opens a pending request (request_id, created_at and expires_at are filled
  // from now and `timeout`) and returns it.
  ApprovalRequest Open(ApprovalRequest req, std::chrono::milliseconds timeout);
  // The user's answer: true when the request was still pending and this
  // answer decided it; false for an unknown, answered or expired id.
  bool Resolve(const std::string& request_id, bool approve);
  // Waits for the answer until the request's expiry. Errors: the expiry text
  // (ExpiredText) or kind Canceled when `stop` fires; in
  // both cases the request is gone and a later Resolve returns false.
  Result<bool> Wait(const std::string& request_id, std::stop_token stop = {});
  // Pending requests, oldest first.
  std::vector<ApprovalRequest> Pending() const;

 private:
  struct Entry {
    ApprovalRequest req;
    std::chrono::milliseconds timeout{0};
    std::optional<bool> answer;
    // The expiry on the monotonic clock (the request's times follow the
    // system clock, which tests pin and users change).
    std::chrono::steady_clock::time_point deadline;
    uint64_t seq = 0;  // order of opening
  };
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<std::string, Entry> pending_;
  uint64_t next_seq_ = 0;
};

}  // namespace kelvra::vault
