/*
 * Binds real loopback sockets to check how a listen address turns into an open port, and how a
 * separate port number is merged into an address. The second argument of ListenWithFallback counts
 * the consecutive ports to try, so 1 demands exactly the port given. Tests that need known
 * neighbours first get a base from FreeBase, then occupy ports themselves to force the fallback. A
 * successful result carries an open descriptor that the test must close.
 */
#include "http/listen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <tuple>
#include <vector>

using namespace kelvra::http;

namespace {
// A free block of `n` consecutive loopback ports, found by asking the system.
int FreeBase(int n) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto probe = ListenWithFallback("127.0.0.1:0", 1);
    if (!probe) continue;
    int base = probe->port;
    // Released first because the loop below binds base itself at i = 0.
    close(probe->fd);
    // Keeps the block inside the port range: for n = 3, base 65532 is accepted and ends at 65534,
    // while 65533 is skipped.
    if (base + n > 65535) continue;
    std::vector<int> fds;
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
      auto l = ListenWithFallback("127.0.0.1:" + std::to_string(base + i), 1);
      if (l)
        fds.push_back(l->fd);
      else
        ok = false;
    }
    // Closes the sockets after a failed attempt too, and frees the block so the caller can bind
    // it.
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
  // Tries base and base + 1, both held by a and b, and lands on base + 2, which is why the block
  // needs three ports.
  auto c = ListenWithFallback("127.0.0.1:" + std::to_string(base), 20);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->port, base + 2);
  EXPECT_EQ(c->address, "127.0.0.1:" + std::to_string(base + 2));
  EXPECT_TRUE(c->loopback);
  EXPECT_FALSE(c->ipv6);
  EXPECT_EQ(c->browser_host, "127.0.0.1");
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
  // Two tries cover exactly the two held ports. The error names the starting address first, then
  // the last port tried.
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
    EXPECT_TRUE(v6->ipv6);
    EXPECT_EQ(v6->browser_host, "[::1]");
    close(v6->fd);
  }
  auto all = ListenWithFallback(":0", 1);
  ASSERT_TRUE(all);
  EXPECT_FALSE(all->loopback);
  // Every interface: a dual-stack IPv6 socket where IPv6 exists, which a browser here reaches on 127.0.0.1.
  EXPECT_EQ(all->ipv6, all->address.rfind('[', 0) == 0) << all->address;
  EXPECT_EQ(all->browser_host, "127.0.0.1");
  close(all->fd);
  // A malformed address reports the parse error alone, without the "nenhuma porta livre" prefix of
  // exhausted tries.
  EXPECT_EQ(ListenWithFallback("127.0.0.1", 1).error().Text(), "address 127.0.0.1: missing port in address");
  EXPECT_FALSE(ListenWithFallback("127.0.0.1:abc", 1));
}

// The -port flag replaces the port of -addr.
TEST(Listen, ListenAddress) {
  // Port 0 means no override, so 7717 stays. Brackets and an empty host survive the replacement.
  const std::tuple<const char*, int, const char*> cases[] = {
      {"127.0.0.1:7717", 9000, "127.0.0.1:9000"}, {"[::1]:7717", 9000, "[::1]:9000"}, {":7717", 9000, ":9000"},
      {"127.0.0.1:7717", 0, "127.0.0.1:7717"},    {"no-port", 9000, "no-port"},  // does not split: unchanged
  };
  for (auto [addr, port, want] : cases) EXPECT_EQ(ListenAddress(addr, port), want) << addr;
}
