// Conversations of the history chat: threads and their numbered messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvra::store {

class Store;

struct ChatThread {
  std::string ID;
  std::string Scope;  // JSON text, kept verbatim
  std::string Provider;
  std::string Model;
  std::string Title;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
};

struct ChatMessage {
  std::string ThreadID;
  int64_t Seq = 0;
  std::string Role;  // "user" or "assistant"
  std::string Content;
  std::string Sources = "[]";  // JSON array text
  int64_t CreatedAt = 0;
  // An answer that came: "ok"; one stopped by the user or a client that
  // left: "stopped"; a model that failed: "failed" (Content is the error).
  std::string Status = "ok";
  std::string Suggestions = "[]";  // JSON array of the suggestion ids an answer created
};

inline constexpr std::string_view kChatOk = "ok";
inline constexpr std::string_view kChatStopped = "stopped";
inline constexpr std::string_view kChatFailed = "failed";

// An empty scope becomes "{}".
Result<ChatThread> CreateChatThread(Store& s, std::string_view scope, std::string_view provider, std::string_view model,
                                    std::string_view title);
Result<ChatThread> GetChatThread(const Store& s, std::string_view id);
// Most recently updated first.
Result<std::vector<ChatThread>> ListChatThreads(const Store& s);
// The next number and the insert share one transaction, so concurrent appends
// never collide; the thread's updated_at moves to the message's time.
Result<ChatMessage> AppendChatMessage(Store& s, std::string_view thread_id, std::string_view role,
                                      std::string_view content, std::string_view sources,
                                      std::string_view status = kChatOk, std::string_view suggestions = "[]");
// A thread named after its first message; unknown ids are NoRows.
Status SetChatThreadTitle(Store& s, std::string_view id, std::string_view title);
// By number; an unknown thread has none.
Result<std::vector<ChatMessage>> ListChatMessages(const Store& s, std::string_view thread_id);

}  // namespace kelvra::store
