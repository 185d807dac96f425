// What one client may hold of the server over real sockets: a header that
// never arrives, more connections than allowed, and bodies past their limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "http/router.h"
#include "http/transport.h"
#include "main/listen.h"
#include "support/loopback.h"

using namespace kelvra;
using namespace kelvra::http;
using namespace std::chrono_literals;

namespace {

int Connect(int port) { return ConnectLoopback(port, 10); }

// Everything the server sends until it closes the connection; "<aberta>"
// is appended when it was still open after the 10 s receive limit.
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) out += "<aberta>";
    return out;
  }
}

void Send(int fd, const std::string& s) { ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }

// A server whose /slow route holds its connection until told to let go.
struct Limited {
  explicit Limited(ServeLimits limits) {
    router.Handle("GET /ok", [](Request&, ResponseWriter& w) { w.Write("ok"); });
    router.Handle("POST /small", [](Request& r, ResponseWriter& w) { w.Write(std::to_string(r.body.size())); }, 16);
    router.Handle("GET /slow", [this](Request&, ResponseWriter& w) {
      while (!release) std::this_thread::sleep_for(10ms);
      w.Write("slow");
    });
    auto l = main::ListenWithFallback("127.0.0.1:0", 1);
    port = l->port;
    limits.body_limit = [this](std::string_view m, std::string_view p) { return router.BodyLimit(m, p); };
    int fd = l->fd;
    std::thread([this, fd, limits] {
      ServeHTTP(fd, [this](Request& r, ResponseWriter& w) { router.Serve(r, w); }, limits);
    }).detach();
  }
  Router router;
  std::atomic<bool> release{false};
  int port = 0;
};

}  // namespace

TEST(Transport, AHeaderThatNeverArrivesIsCutOff) {
  ServeLimits limits;
  limits.header_timeout = 300ms;
  limits.idle_timeout = 300ms;
  static auto* s = new Limited(limits);  // serves for the rest of the test process
  int silent = Connect(s->port);
  int partial = Connect(s->port);
  Send(partial, "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n");  // never finished
  EXPECT_EQ(ReadAll(silent), "");  // closed by the server
  EXPECT_EQ(ReadAll(partial), "");
  close(silent);
  close(partial);
  // A kept-alive connection that stays idle is closed too, after its answer.
  int kept = Connect(s->port);
  Send(kept, "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string answer = ReadAll(kept);
  EXPECT_NE(answer.find("\r\n\r\nok"), std::string::npos);
  EXPECT_EQ(answer.find("<aberta>"), std::string::npos);
  close(kept);
}

TEST(Transport, ConnectionsBeyondTheCapAreAnswered503) {
  ServeLimits limits;
  limits.max_connections = 2;
  static auto* s = new Limited(limits);
  int a = Connect(s->port), b = Connect(s->port);
  Send(a, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  Send(b, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(200ms);  // both are being served
  int c = Connect(s->port);
  std::string busy = ReadAll(c);
  EXPECT_EQ(busy.rfind("HTTP/1.1 503", 0), 0u) << busy;
  EXPECT_NE(busy.find("{\"error\":\"servidor ocupado: conexões demais\"}"), std::string::npos);
  close(c);
  s->release = true;
  close(a);
  close(b);
}

TEST(Transport, BodiesPastTheirRouteLimitAre413) {
  static auto* s = new Limited(ServeLimits{});
  struct Case {
    std::string request;
    std::string want;
  };
  const Case cases[] = {
      {"POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\nConnection: close\r\n\r\n0123456789abcdef", "\r\n\r\n16"},
      // Refused from the declared length, before any of the body is read or a 100 Continue is sent.
      {"POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\nExpect: 100-continue\r\n\r\n", "HTTP/1.1 413"},
      {"POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 60000000000\r\n\r\n", "HTTP/1.1 413"},
      // Chunked bodies stop at the limit.
      {"POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n1\r\nx\r\n0\r\n\r\n",
       "HTTP/1.1 413"},
      // Routes without a limit of their own take the default of 1 MiB.
      {"POST /ok HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n", "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    int fd = Connect(s->port);
    Send(fd, c.request);
    std::string got = ReadAll(fd);
    EXPECT_NE(got.find(c.want), std::string::npos) << c.request.substr(0, 60) << "\n" << got;
    if (c.want.rfind("HTTP/1.1 413", 0) == 0) {
      EXPECT_EQ(got.find("100 Continue"), std::string::npos);
      EXPECT_NE(got.find("{\"error\":\"corpo grande demais\"}"), std::string::npos);
    }
    close(fd);
  }
}
