/*
 * Binds real loopback sockets to check how ListenWithFallback moves up from a taken port, what it
 * reports when its attempts run out, and which address forms it accepts. Its second argument is
 * the number of ports to try. A successful call hands over an open descriptor, which these tests
 * close themselves.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "main/listen.h"

using namespace kelvra::main;

namespace {
// A free block of `n` consecutive loopback ports, found by asking the system.
int FreeBase(int n) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Port 0 lets the system pick a free port. The probe is closed at once so that the same port
    // can be taken again below.
    auto probe = ListenWithFallback("127.0.0.1:0", 1);
    if (!probe) continue;
    int base = probe->port;
    close(probe->fd);
    // The block must end within the valid port range; with n = 3, a base of 65533 is passed over.
    if (base + n > 65535) continue;
    std::vector<int> fds;
    bool ok = true;
    // The sockets stay open until the whole block has been tried, then close together, leaving the
    // ports free for the caller.
    for (int i = 0; i < n && ok; ++i) {
      auto l = ListenWithFallback("127.0.0.1:" + std::to_string(base + i), 1);
      if (l) fds.push_back(l->fd);
      else ok = false;
    }
    for (int fd : fds) close(fd);
    if (ok) return base;
  }
  return -1;
}
}  // namespace

TEST(Listen, MovesUpPastTakenPorts) {
  int base = FreeBase(3);
  ASSERT_GT(base, 0);
  auto a = ListenWithFallback("127.0.0.1:" + std::to_string(base), 1);
  auto b = ListenWithFallback("127.0.0.1:" + std::to_string(base + 1), 1);
  ASSERT_TRUE(a && b);
  // With base and base + 1 held, the third of the 20 permitted attempts succeeds, at base + 2.
  auto c = ListenWithFallback("127.0.0.1:" + std::to_string(base), 20);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->port, base + 2);
  EXPECT_EQ(c->address, "127.0.0.1:" + std::to_string(base + 2));
  EXPECT_TRUE(c->loopback);
  close(a->fd);
  close(b->fd);
  close(c->fd);
}

TEST(Listen, AllTakenFailsWithTheLastError) {
  int base = FreeBase(2);
  ASSERT_GT(base, 0);
  auto a = ListenWithFallback("127.0.0.1:" + std::to_string(base), 1);
  auto b = ListenWithFallback("127.0.0.1:" + std::to_string(base + 1), 1);
  ASSERT_TRUE(a && b);
  std::string addr = "127.0.0.1:" + std::to_string(base);
  // Two attempts cover exactly the two held ports. The error names the starting address and then
  // the failure on the last port tried.
  auto r = ListenWithFallback(addr, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "nenhuma porta livre a partir de " + addr + ": listen tcp 127.0.0.1:" +
                                  std::to_string(base + 1) + ": bind: address already in use");
  close(a->fd);
  close(b->fd);
}

TEST(Listen, PortZeroAndAddressForms) {
  auto z = ListenWithFallback("127.0.0.1:0", 20);
  ASSERT_TRUE(z);
  EXPECT_GT(z->port, 0);
  close(z->fd);
  auto v6 = ListenWithFallback("[::1]:0", 1);
  if (v6) {  // machines without IPv6 loopback skip this form
    EXPECT_EQ(v6->address.rfind("[::1]:", 0), 0u) << v6->address;
    EXPECT_TRUE(v6->loopback);
    close(v6->fd);
  }
  // An empty host listens on all interfaces, so the result must not be marked as loopback.
  auto all = ListenWithFallback(":0", 1);
  ASSERT_TRUE(all);
  EXPECT_FALSE(all->loopback);
  close(all->fd);
  EXPECT_EQ(ListenWithFallback("127.0.0.1", 1).error().Text(), "address 127.0.0.1: missing port in address");
  EXPECT_FALSE(ListenWithFallback("127.0.0.1:abc", 1));
}
