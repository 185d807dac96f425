// What one client may hold of the server over real sockets: a header that
// never arrives, more requests than allowed, idle connections, requests
// refused from their header alone, and bodies past their limit.
#include "http/transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/listen.h"
#include "http/router.h"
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
    router.Handle(
        "POST /small", [](Request& r, ResponseWriter& w) { w.Write(std::to_string(r.body.size())); }, 16);
    router.Handle(
        "POST /big", [](Request& r, ResponseWriter& w) { w.Write(std::to_string(r.body.size())); }, 200u << 20);
    router.Handle("GET /slow", [this](Request&, ResponseWriter& w) {
      while (!release) std::this_thread::sleep_for(10ms);
      w.Write("slow");
    });
    auto l = ListenWithFallback("127.0.0.1:0", 1);
    port = l->port;
    limits.body_limit = [this](std::string_view m, std::string_view p) { return router.BodyLimit(m, p); };
    int fd = l->fd;
    std::thread([this, fd, limits] {
      ServeHTTP(
          fd, [this](Request& r, ResponseWriter& w) { router.Serve(r, w); }, limits);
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
  EXPECT_EQ(ReadAll(silent), "");                            // closed by the server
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

TEST(Transport, RequestsBeyondTheCapAreAnswered503) {
  ServeLimits limits;
  limits.max_connections = 2;
  static auto* s = new Limited(limits);
  int a = Connect(s->port), b = Connect(s->port);
  Send(a, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  Send(b, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(200ms);  // both are being served
  int c = Connect(s->port);
  Send(c, "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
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
      {"POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\nConnection: close\r\n\r\n0123456789abcdef",
       "\r\n\r\n16"},
      // Refused from the declared length, before any of the body is read or a 100 Continue is sent.
      {"POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\nExpect: 100-continue\r\n\r\n", "HTTP/1.1 413"},
      {"POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 60000000000\r\n\r\n", "HTTP/1.1 413"},
      // Chunked bodies stop at the limit.
      {"POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\n10\r\n0123456789abcdef\r\n1\r\nx\r\n0\r\n\r\n",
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

// Reads until `want` has arrived (or the connection closes); returns what came.
std::string ReadUntil(int fd, std::string_view want) {
  std::string out;
  char buf[4096];
  while (out.find(want) == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST(Transport, IdleConnectionsDoNotHoldTheRequestSlots) {
  ServeLimits limits;
  limits.max_connections = 2;
  static auto* s = new Limited(limits);
  // Five times the cap of requests served: silent sockets, headers never
  // finished, and whole headers whose body never comes.
  std::vector<int> idle;
  for (int i = 0; i < 10; ++i) {
    int fd = Connect(s->port);
    if (i % 3 == 1) Send(fd, "GET /ok HTTP/1.1\r\nHost: x\r\n");
    if (i % 3 == 2) Send(fd, "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n");
    idle.push_back(fd);
  }
  std::this_thread::sleep_for(100ms);
  int fd = Connect(s->port);
  Send(fd, "GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string got = ReadAll(fd);
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
  EXPECT_NE(got.find("\r\n\r\nok"), std::string::npos) << got;
  close(fd);
  for (int i : idle) close(i);
}

TEST(Transport, OpenSocketsBeyondTheirCapAreAnswered503) {
  ServeLimits limits;
  limits.max_open_connections = 3;
  static auto* s = new Limited(limits);
  int held[3];
  for (int& fd : held) fd = Connect(s->port);
  std::this_thread::sleep_for(100ms);  // all three accepted
  int extra = Connect(s->port);
  std::string busy = ReadAll(extra);
  EXPECT_EQ(busy.rfind("HTTP/1.1 503", 0), 0u) << busy;
  close(extra);
  for (int fd : held) close(fd);
}

TEST(Transport, KeepAliveServesSeveralRequestsOnOneConnection) {
  static auto* s = new Limited(ServeLimits{});
  const std::string get = "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string post = "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc";
  const std::string last = "GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  // One at a time (each answer read before the next request), then all at once.
  int fd = Connect(s->port);
  Send(fd, get);
  EXPECT_NE(ReadUntil(fd, "\r\n\r\nok").find("HTTP/1.1 200"), std::string::npos);
  Send(fd, post);
  EXPECT_NE(ReadUntil(fd, "\r\n\r\n3").find("HTTP/1.1 200"), std::string::npos);
  Send(fd, last);
  std::string tail = ReadAll(fd);
  EXPECT_NE(tail.find("\r\n\r\nok"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("<aberta>"), std::string::npos);
  close(fd);
  fd = Connect(s->port);
  Send(fd, get + post + get + last);
  std::string all = ReadAll(fd);
  size_t answers = 0;
  for (size_t at = all.find("HTTP/1.1 200"); at != std::string::npos; at = all.find("HTTP/1.1 200", at + 1)) ++answers;
  EXPECT_EQ(answers, 4u) << all;
  EXPECT_NE(all.find("\r\n\r\n3"), std::string::npos) << all;
  close(fd);
}

TEST(Transport, ExpectContinueIsAnsweredBeforeTheBody) {
  static auto* s = new Limited(ServeLimits{});
  int fd = Connect(s->port);
  Send(fd, "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(ReadUntil(fd, "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  Send(fd, "abc");
  std::string got = ReadAll(fd);
  EXPECT_NE(got.find("\r\n\r\n3"), std::string::npos) << got;
  close(fd);
}

// Admits requests carrying "Authorization: ok" and remembers the header it was shown.
struct Admitting {
  Admitting() {
    ServeLimits limits;
    limits.admit = [this](const Request& head) -> std::optional<Refusal> {
      std::lock_guard lock(mu);
      seen = head;
      if (head.path == "/explode") throw std::runtime_error("check broke");
      if (head.Header("authorization") == "ok") return std::nullopt;
      return Refusal{401, "token ausente ou inválido"};
    };
    server = std::make_unique<Limited>(limits);
  }
  Request Seen() {
    std::lock_guard lock(mu);
    return seen;
  }
  std::mutex mu;
  Request seen;
  std::unique_ptr<Limited> server;
};

TEST(Transport, AdmissionAnswersFromTheHeaderBeforeAnyBody) {
  static auto* a = new Admitting();
  const int port = a->server->port;
  struct Case {
    std::string request;  // header and, at most, a few bytes of the body
    std::string want;
    bool closes;
  };
  const std::string refused = "HTTP/1.1 401";
  const Case cases[] = {
      // 100 MB declared, a few bytes sent: answered at once, the rest never waited for.
      {"POST /big?x=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\nabcd", refused, true},
      // Refused before the 100 Continue, so a careful client sends nothing at all.
      {"POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\nExpect: 100-continue\r\n\r\n", refused, true},
      {"GET /ok HTTP/1.1\r\nHost: x\r\nAuthorization: errado\r\n\r\n", refused, true},
      // Admission comes before the body limit: no 413 for a client without the token.
      {"POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n", refused, true},
      {"POST /small HTTP/1.1\r\nHost: x\r\nAuthorization: ok\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc",
       "\r\n\r\n3", true},
  };
  for (const auto& c : cases) {
    int fd = Connect(port);
    Send(fd, c.request);
    std::string got = ReadAll(fd);
    EXPECT_NE(got.find(c.want), std::string::npos) << c.request.substr(0, 70) << "\n" << got;
    if (c.want == refused) {
      EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
      EXPECT_NE(got.find("{\"error\":\"token ausente ou inválido\"}"), std::string::npos) << got;
      EXPECT_EQ(got.find("100 Continue"), std::string::npos) << got;
    }
    EXPECT_EQ(got.find("<aberta>"), std::string::npos) << "closed by the server: " << c.request.substr(0, 70);
    close(fd);
  }
  // The check saw the parsed header with no body.
  int fd = Connect(port);
  Send(fd, "POST /big?x=1&y=%20 HTTP/1.1\r\nHost: x\r\nX-Probe: sim\r\nContent-Length: 100000000\r\n\r\nab");
  ReadAll(fd);
  close(fd);
  Request seen = a->Seen();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/big?x=1&y=%20");
  EXPECT_EQ(seen.path, "/big");
  EXPECT_EQ(seen.Query("y"), " ");
  EXPECT_EQ(seen.Header("x-probe"), "sim");
  EXPECT_EQ(seen.remote_addr.rfind("127.0.0.1:", 0), 0u) << seen.remote_addr;
  EXPECT_TRUE(seen.body.empty());
  // A check that throws closes that connection only; the server goes on.
  fd = Connect(port);
  Send(fd, "GET /explode HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(ReadAll(fd), "");
  close(fd);
  fd = Connect(port);
  Send(fd, "GET /ok HTTP/1.1\r\nHost: x\r\nAuthorization: ok\r\nConnection: close\r\n\r\n");
  EXPECT_NE(ReadAll(fd).find("\r\n\r\nok"), std::string::npos);
  close(fd);
}
