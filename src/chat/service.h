// The history chat: a user's message retrieves the past sessions it is
// about, asks a headless CLI with them, stores both messages and turns the
// answer's candidates into suggestions. One answer per thread at a time; a
// running answer can be stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "chat/retrieval.h"
#include "chat/scope.h"
#include "core/error.h"
#include "headless/ask.h"
#include "store/chat.h"

namespace kelvra::bus {
class Bus;
}
namespace kelvra::knowledge {
class Service;
}

namespace kelvra::chat {

struct ServiceDeps {
  store::Store* store = nullptr;
  bus::Bus* bus = nullptr;  // may be null
  knowledge::Service* knowledge = nullptr;
  headless::Ask ask{};               // the thread's CLI and model go in the question
  std::set<std::string> adapters{};  // the CLIs a thread or message may name
};

inline constexpr std::string_view kThreadNotFound = "thread não encontrado";
inline constexpr std::string_view kThreadBusy = "mensagem em andamento neste chat";

// What one message led to.
struct Reply {
  store::ChatMessage user{};
  store::ChatMessage assistant{};  // Status "ok", "stopped" or "failed"
  std::vector<SessionRef> sources{};
  std::vector<std::string> created{};  // suggestion ids
};

class Service {
 public:
  explicit Service(ServiceDeps deps);

  // Errors: Invalid (an unknown CLI or project, a negative window).
  Result<store::ChatThread> CreateThread(const Scope& scope, const std::string& provider, const std::string& model,
                                         const std::string& title);

  // The user's message is stored before the model is asked. A model that
  // fails or is stopped (Stop, or `client` firing) leaves an assistant
  // message saying so; a failure is also the error returned. Errors before
  // anything is stored: Invalid (blank or too long a text, an unknown CLI),
  // NoRows (kThreadNotFound), Conflict (kThreadBusy).
  Result<Reply> Send(std::stop_token client, const std::string& thread_id, const std::string& text,
                     const std::string& provider, const std::string& model);

  // Stops the thread's running answer; false when none runs.
  bool Stop(const std::string& thread_id);
  // When the thread's running answer began; none when it has none.
  std::optional<int64_t> RunningSince(const std::string& thread_id) const;

 private:
  struct Running {
    std::stop_source stop{};
    int64_t since = 0;
  };
  class Slot;

  Result<Reply> Answer(std::stop_token stop, const store::ChatThread& thread,
                       const std::vector<store::ChatMessage>& history, store::ChatMessage user,
                       const std::string& provider, const std::string& model, size_t budget);
  Result<store::ChatMessage> Append(const std::string& thread_id, const std::string& role, const std::string& content,
                                    const std::string& sources, std::string_view status,
                                    const std::vector<std::string>& created);
  Status CheckAdapter(const std::string& provider) const;
  // A scope's CLI names an adapter in any letter case.
  bool KnownCLI(const std::string& cli) const;

  ServiceDeps deps_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Running>> running_;
};

}  // namespace kelvra::chat
