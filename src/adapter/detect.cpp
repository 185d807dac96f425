#include "adapter/detect.h"

#include <chrono>

#include "core/deadline.h"
#include "core/search_path.h"
#include "core/text.h"

namespace kelvra::adapter {

namespace {
// A hung version probe must not hold the adapters list forever; real programs
// answer within a few seconds.
constexpr std::chrono::seconds kVersionLimit{20};
// A version fits in a line; a program that writes on and on is not read
// into memory.
constexpr size_t kVersionOutput = 64 * 1024;

size_t DigitsAt(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
  return j - i;
}
}  // namespace

std::string FindVersion(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    size_t a = DigitsAt(s, i);
    if (!a || i + a >= s.size() || s[i + a] != '.') continue;
    size_t p = i + a + 1, b = DigitsAt(s, p);
    if (!b || p + b >= s.size() || s[p + b] != '.') continue;
    size_t q = p + b + 1, c = DigitsAt(s, q);
    if (!c) continue;
    return std::string(s.substr(i, q + c - i));
  }
  return "";
}

Installed DetectProgram(const std::string& program) {
  Installed out;
  auto path = LookPath(program);
  if (!path) return out;
  out.Present = true;
  out.Path = *path;
  Deadline limit({}, kVersionLimit);
  auto res = RunProcess(Command{.Path = *path, .Args = {"--version"}, .MaxOutput = kVersionOutput}, limit.Token());
  if (!res.status) return out;
  out.Version = FindVersion(res.Stdout);
  if (out.Version.empty()) out.Version = FindVersion(res.Stderr);
  return out;
}

Status WithReason(const Status& status, std::string_view why) {
  why = TrimSpace(why);
  if (status || status.error().Is(ErrorKind::Canceled) || why.empty()) return status;
  return Fail(
      Error(status.error().Text() + ": " + std::string(TailBytes(why, kOutputTailBytes)), status.error().Kind()));
}

Status ReportedFailure(const Status& status, std::string_view why) {
  Status failed = status;
  if (failed) failed = Fail("o modelo falhou");
  return WithReason(failed, why);
}

std::string_view LastLine(std::string_view text) {
  text = TrimSpace(text);
  if (size_t nl = text.find_last_of('\n'); nl != std::string_view::npos) text = text.substr(nl + 1);
  return TrimSpace(text);
}

Status WithOutputTail(const ProcessResult& res) {
  // Standard error only: standard output may carry the answer, which is
  // transcript text and never goes into an error.
  return WithReason(res.status, LastLine(res.Stderr));
}

Partial<std::string> RunCaptured(std::stop_token stop, Command cmd) {
  auto res = RunProcess(cmd, stop);
  Status st = WithOutputTail(res);
  return {std::move(res.Stdout), std::move(st)};
}

}  // namespace kelvra::adapter
