// A running session of the PTY manager and its subscribers.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "sessions/manager.h"
#include "sessions/pty_process.h"
#include "sessions/typed_title.h"

namespace kelvra::sessions {

// One subscriber: a bounded queue drained by its own delivery thread.
struct Subscriber {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Chunk> queue;
  bool closed = false;
  std::thread delivery;

  // Offers without waiting; a full queue loses the chunk.
  void Offer(Chunk c) {
    {
      std::lock_guard lk(mu);
      if (closed || queue.size() >= kSubscriberQueue) return;
      queue.push_back(std::move(c));
    }
    cv.notify_one();
  }
  void Close() {
    {
      std::lock_guard lk(mu);
      closed = true;
    }
    cv.notify_one();
  }
};

struct Manager::Session {
  std::string id;
  PtyProcess proc;
  std::function<Status()> cleanup;

  std::mutex mu;    // guards the fields below
  std::string raw;  // recent output; trimmed to the last kReplayBytes lazily
  std::map<uint64_t, std::shared_ptr<Subscriber>> subs;
  uint64_t nextID = 0;
  bool closed = false;
  bool stopped_by_user = false;  // Kill was asked for

  // The first line typed becomes the title of an untitled session.
  std::mutex typed_mu;
  FirstLineTitle typed;

  // Context tracking: stopped and joined when the process exits.
  std::mutex track_mu;
  std::condition_variable track_cv;
  bool track_stop = false;
  std::thread tracker;
};

}  // namespace kelvra::sessions
