#include "bus/bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "support/wait.h"

using namespace kelvra;
using namespace kelvra::bus;

TEST(Bus, PublishWithoutSubscribersDoesNothing) {
  Bus b;
  for (int i = 0; i < 1000; ++i) b.Publish("session.ended", Json{{"id", "x"}});
  EXPECT_EQ(b.Subscribers(), 0u);
}

TEST(Bus, EventLineIsTypeAndPayloadWithNewline) {
  Bus b;
  auto sub = b.Subscribe();
  b.Publish("session.ended", Json{{"id", "abc"}});
  b.Publish("suggestion.created", Json{{"title", "<b> & c"}, {"type", "new_skill"}});
  EXPECT_EQ(sub.TryNext()->Line(), "{\"type\":\"session.ended\",\"payload\":{\"id\":\"abc\"}}\n");
  EXPECT_EQ(sub.TryNext()->Line(),
            "{\"type\":\"suggestion.created\",\"payload\":{\"title\":\"\\u003cb\\u003e \\u0026 c\",\"type\":"
            "\"new_skill\"}}\n");
  EXPECT_EQ(sub.TryNext(), nullptr);
}

TEST(Bus, ASlowSubscriberLosesPast64WithoutSlowingOthers) {
  Bus b;
  auto slow = b.Subscribe();
  auto fast = b.Subscribe();
  std::vector<int64_t> got;
  for (int64_t i = 0; i < 200; ++i) {
    b.Publish("n", Json(i));
    got.push_back(fast.TryNext()->Payload.get<int64_t>());  // the fast one keeps up
  }
  EXPECT_EQ(got.size(), 200u);
  for (int64_t i = 0; i < 200; ++i) EXPECT_EQ(got[i], i);
  for (int64_t i = 0; i < 64; ++i) EXPECT_EQ(slow.TryNext()->Payload.get<int64_t>(), i);  // the first 64 stay
  EXPECT_EQ(slow.TryNext(), nullptr);
  b.Publish("n", Json(200));  // room again
  EXPECT_EQ(slow.TryNext()->Payload.get<int64_t>(), 200);
}

TEST(Bus, CancelClosesRemovesAndIsIdempotent) {
  Bus b;
  auto a = b.Subscribe();
  {
    auto scoped = b.Subscribe();
    EXPECT_EQ(b.Subscribers(), 2u);
  }  // destroyed: cancelled
  EXPECT_EQ(b.Subscribers(), 1u);

  std::atomic<bool> woke{false};
  std::jthread waiter([&] {
    EXPECT_EQ(a.Next(), nullptr);  // a blocked reader wakes when its subscription ends
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  a.Cancel();
  a.Cancel();
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(b.Subscribers(), 0u);
  b.Publish("x", nullptr);

  auto later = b.Subscribe();  // a new subscription sees only what comes after it
  EXPECT_EQ(later.TryNext(), nullptr);
  b.Publish("y", nullptr);
  EXPECT_EQ(later.TryNext()->Type, "y");
}

TEST(Bus, ConcurrentPublishersReachEverySubscriberInPublisherOrder) {
  Bus b;
  constexpr int kPublishers = 4, kEach = 500, kSubscribers = 3;
  std::vector<Subscription> subs;
  for (int i = 0; i < kSubscribers; ++i) subs.push_back(b.Subscribe());
  std::vector<std::vector<int>> seen(kSubscribers);
  std::vector<std::atomic<bool>> drained(kSubscribers);
  std::vector<std::jthread> readers;
  for (int i = 0; i < kSubscribers; ++i)
    readers.emplace_back([&, i] {
      std::vector<int> last(kPublishers, -1);
      while (auto ev = subs[i].Next()) {
        if (ev->Type == "end") {  // everything published before it has been read
          drained[i] = true;
          break;
        }
        int p = ev->Payload["p"].get<int>(), n = ev->Payload["n"].get<int>();
        EXPECT_GT(n, last[p]) << "publisher " << p << " out of order";
        last[p] = n;
        seen[i].push_back(n);
      }
    });
  {
    std::vector<std::jthread> pubs;
    for (int p = 0; p < kPublishers; ++p)
      pubs.emplace_back([&, p] {
        for (int n = 0; n < kEach; ++n) {
          b.Publish("t", Json{{"n", n}, {"p", p}});
          if (n % 32 == 0) std::this_thread::yield();
        }
      });
  }
  // Readers drain while publishers run; what a full queue dropped is simply missing.
  // An end marker, offered until each reader has found room for one, says it
  // has read all that was kept before it.
  EXPECT_TRUE(WaitUntil([&] {
    b.Publish("end", nullptr);
    return std::all_of(drained.begin(), drained.end(), [](const std::atomic<bool>& d) { return d.load(); });
  })) << "a reader never reached the end marker";
  for (auto& s : subs) s.Cancel();
  readers.clear();
  for (int i = 0; i < kSubscribers; ++i) {
    EXPECT_GT(seen[i].size(), 0u);
    EXPECT_LE(seen[i].size(), size_t(kPublishers * kEach));
  }
}
