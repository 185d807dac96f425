// History-chat threads and their numbered messages.
#include "store/chat.h"

#include "core/clock.h"
#include "core/uuid.h"
#include "store/db.h"
#include "store/record_descriptions.h"
#include "store/store.h"

namespace kelvra::store {

Result<ChatThread> CreateChatThread(Store& s, std::string_view scope, std::string_view provider, std::string_view model,
                                    std::string_view title) {
  ChatThread t;
  t.ID = NewUUID();
  t.Scope = scope.empty() ? "{}" : std::string(scope);
  t.Provider = provider;
  t.Model = model;
  t.Title = title;
  // The clock is read twice, so UpdatedAt can be a millisecond or more after CreatedAt in a new
  // thread; equal times are no test for a thread without messages.
  t.CreatedAt = NowMs();
  t.UpdatedAt = NowMs();
  auto c = s.Acquire();
  Stmt q(c.db(),
         "INSERT INTO chat_threads (id, scope, provider, model, title, created_at, updated_at) "
         "VALUES (?, ?, ?, ?, ?, ?, ?)");
  q.BindAll(t.ID, t.Scope, t.Provider, t.Model, t.Title, t.CreatedAt, t.UpdatedAt);
  if (auto st = q.Run(); !st) return Fail(st.error());
  return t;
}

Result<ChatThread> GetChatThread(const Store& s, std::string_view id) {
  auto c = s.Acquire();
  Stmt q(c.db(), SelectFrom<ChatThread>() + "WHERE id = ?");
  q.Bind(id);
  return ReadOne<ChatThread>(q);
}

Result<std::vector<ChatThread>> ListChatThreads(const Store& s) {
  auto c = s.Acquire();
  // Threads updated in the same millisecond tie on updated_at; the higher rowid, normally the
  // later insert, then goes first, so the order does not vary between calls.
  Stmt q(c.db(), SelectFrom<ChatThread>() + "ORDER BY updated_at DESC, rowid DESC");
  return ReadRows<ChatThread>(q);
}

Result<ChatMessage> AppendChatMessage(Store& s, std::string_view thread_id, std::string_view role,
                                      std::string_view content, std::string_view sources, std::string_view status,
                                      std::string_view suggestions) {
  ChatMessage m;
  m.ThreadID = thread_id;
  m.Role = role;
  m.Content = content;
  m.Sources = sources.empty() ? "[]" : std::string(sources);
  // Taken before the connection is acquired, so an append that waits can get a higher Seq with an
  // earlier CreatedAt than its neighbour. Seq, not time, is the order of a conversation.
  m.CreatedAt = NowMs();
  m.Status = status;
  m.Suggestions = suggestions.empty() ? "[]" : std::string(suggestions);
  auto c = s.Acquire();
  // Numbering and insert in one transaction: two appends at once can never
  // take the same number.
  auto st = c.Transaction([&]() -> Status {
    // MAX over a thread without messages is NULL, which COALESCE turns into 0, so the first
    // message gets 1; after 1, 2 and 3 the next gets 4. An aggregate without GROUP BY yields one
    // row even then, so only a failed step needs a test.
    Stmt next(c.db(), "SELECT COALESCE(MAX(seq), 0) + 1 FROM chat_messages WHERE thread_id = ?");
    next.Bind(thread_id);
    auto row = next.Step();
    if (!row) return Fail(row.error());
    m.Seq = next.Int(0);
    Stmt ins(c.db(),
             "INSERT INTO chat_messages (thread_id, seq, role, content, sources, created_at, status, suggestions) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    ins.BindAll(m.ThreadID, m.Seq, m.Role, m.Content, m.Sources, m.CreatedAt, m.Status, m.Suggestions);
    if (auto r = ins.Run(); !r) return r;
    // The message is what counts: a failed touch of the thread does not undo it.
    Stmt touch(c.db(), "UPDATE chat_threads SET updated_at = ? WHERE id = ?");
    touch.BindAll(m.CreatedAt, thread_id);
    (void)touch.Run();
    return Ok();
  });
  if (!st) return Fail(st.error());
  return m;
}

Result<std::vector<ChatMessage>> ListChatMessages(const Store& s, std::string_view thread_id) {
  auto c = s.Acquire();
  Stmt q(c.db(), SelectFrom<ChatMessage>() + "WHERE thread_id = ? ORDER BY seq");
  q.Bind(thread_id);
  return ReadRows<ChatMessage>(q);
}

// updated_at is left alone, so naming a thread does not move it in ListChatThreads.
Status SetChatThreadTitle(Store& s, std::string_view id, std::string_view title) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE chat_threads SET title = ? WHERE id = ?");
  q.BindAll(title, id);
  if (auto st = q.Run(); !st) return st;
  // SQLite counts matched rows, not altered values: setting the title a thread already has counts
  // as 1, so 0 means that no thread has this id.
  if (q.Changes() == 0) return Fail(NoRowsError());
  return Ok();
}

}  // namespace kelvra::store
