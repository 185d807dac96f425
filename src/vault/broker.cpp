/*
 * Keeps approval requests in a map keyed by a fresh UUID. Open inserts an entry, Resolve writes
 * the answer into it and wakes the waiters, and Wait sleeps until then, removes the entry and
 * returns the answer, a cancellation or the expiry. One mutex guards the map. Expiry is judged on
 * the steady clock, while the times shown in a request come from NowMs.
 */
#include "vault/broker.h"

#include <algorithm>

#include "core/clock.h"
#include "core/uuid.h"

namespace kelvra::vault {

namespace {
using Clock = std::chrono::steady_clock;

// Requests nobody waited for are dropped this long after they expired.
constexpr auto kForgetAfter = std::chrono::minutes(1);

Error Unknown() { return Error("pedido de aprovação inexistente ou expirado"); }
}  // namespace

std::string FormatDuration(std::chrono::milliseconds d) {
  int64_t ms = d.count();
  if (ms == 0) return "0s";
  std::string out = ms < 0 ? "-" : "";
  // Negated as unsigned, because the magnitude of the smallest int64_t does not fit a signed one.
  uint64_t u = ms < 0 ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
  if (u < 1000) return out + std::to_string(u) + "ms";
  uint64_t h = u / 3'600'000, m = u / 60'000 % 60, s = u / 1000 % 60, frac = u % 1000;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(s);
  if (frac > 0) {  // 1.5s, 2.25s: the fraction without trailing zeros
    // Adding 1000 keeps the leading zeros: for 1050 ms, frac 50 gives "1050", then "050", then
    // "05", so the result is "1.05s".
    std::string digits = std::to_string(frac + 1000).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  return out + "s";
}

std::string ExpiredText(std::chrono::milliseconds timeout) {
  return "aprovação expirou após " + FormatDuration(timeout);
}

ApprovalRequest Broker::Open(ApprovalRequest req, std::chrono::milliseconds timeout) {
  req.request_id = NewUUID();
  req.created_at = NowMs();
  req.expires_at = req.created_at + timeout.count();
  auto now = Clock::now();
  std::lock_guard lk(mu_);
  // The map is swept only here. The extra minute lets a late Wait still report the expiry instead
  // of an unknown id.
  std::erase_if(pending_, [&](const auto& kv) { return kv.second.deadline + kForgetAfter < now; });
  pending_[req.request_id] = Entry{req, timeout, std::nullopt, now + timeout, next_seq_++};
  return req;
}

bool Broker::Resolve(const std::string& request_id, bool approve) {
  std::lock_guard lk(mu_);
  auto it = pending_.find(request_id);
  if (it == pending_.end() || it->second.answer || Clock::now() >= it->second.deadline) return false;
  it->second.answer = approve;
  // One condition variable serves the waits of all requests, so notify_one could wake a wait for
  // another id.
  cv_.notify_all();
  return true;
}

Result<bool> Broker::Wait(const std::string& request_id, std::stop_token stop) {
  std::unique_lock lk(mu_);
  auto it = pending_.find(request_id);
  if (it == pending_.end()) return Fail(Unknown());
  // The answer stays in its entry until this wait takes it, so an answer
  // that came just before the expiry is never lost.
  cv_.wait_until(lk, stop, it->second.deadline, [&] {
    auto cur = pending_.find(request_id);
    return cur == pending_.end() || cur->second.answer.has_value();
  });
  // The lock was released during the wait, so the old iterator may point to an erased entry.
  it = pending_.find(request_id);
  if (it == pending_.end()) return Fail(Unknown());  // another wait took it
  Entry entry = std::move(it->second);
  pending_.erase(it);
  // The answer is tested first, so it wins over a stop or an expiry that came before this wait
  // woke.
  if (entry.answer) return *entry.answer;
  if (stop.stop_requested()) return Fail("pedido de aprovação cancelado", ErrorKind::Canceled);
  return Fail(ExpiredText(entry.timeout));
}

std::vector<ApprovalRequest> Broker::Pending() const {
  auto now = Clock::now();
  std::lock_guard lk(mu_);
  std::vector<const Entry*> open;
  for (const auto& [id, e] : pending_)
    if (!e.answer && now < e.deadline) open.push_back(&e);
  // The map is ordered by UUID, so the order of opening comes from seq. The pointers stay valid
  // because the lock is held until the requests are copied.
  std::sort(open.begin(), open.end(), [](const Entry* a, const Entry* b) { return a->seq < b->seq; });
  std::vector<ApprovalRequest> out;
  out.reserve(open.size());
  for (const Entry* e : open) out.push_back(e->req);
  return out;
}

}  // namespace kelvra::vault
