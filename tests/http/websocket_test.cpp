// The WebSocket upgrader and framing over a real socket: handshake policy,
// echo, control frames, fragmentation and the incoming size limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "http/listen.h"
#include "http/router.h"
#include "http/transport.h"
#include "http/ws.h"
#include "http/ws_frame.h"
#include "support/loopback.h"

using namespace kelvra;
using namespace kelvra::http;

namespace {

// Drives a WebSocket echo endpoint through raw TCP sockets, so the tests control and see the bytes
// of each frame. One server, started on first use on a detached thread, serves the whole test
// process, while each client opens its own connection and completes the handshake before it sends
// frames. Text comes back behind an "eco:" prefix and binary comes back unchanged, which shows
// that the message kind survived the trip. The last test skips the socket and calls the header
// parser and the size check directly.
class WsServer {
 public:
  WsServer() {
    router_.Handle("GET /ws", [](Request& req, ResponseWriter& w) {
      auto ws = Upgrade(req, w);
      if (!ws) return;
      // Above the 300-byte binary echo and below the 2000-byte message that must be refused.
      ws->SetReadLimit(1024);
      for (;;) {
        auto m = ws->Read();
        if (!m) return;
        if (m->binary)
          ws->WriteBinary(m->data);
        else
          ws->WriteText("eco:" + m->data);
      }
    });
    // Port 0 asks the system for a free port, so clients have to take the number from port().
    auto l = ListenWithFallback("127.0.0.1:0", 1);
    fd_ = l->fd;
    port_ = l->port;
    // The detached thread keeps using this object through the captured pointer, so it must not be
    // destroyed or moved; Server() allocates it once and never deletes it.
    std::thread([this] { ServeHTTP(fd_, [this](Request& r, ResponseWriter& w) { router_.Serve(r, w); }); }).detach();
  }
  int port() const { return port_; }

 private:
  Router router_;
  int fd_, port_;
};

WsServer& Server() {
  static WsServer* s = new WsServer();  // lives for the test process
  return *s;
}

struct Client {
  int fd;
  explicit Client(int port) : fd(ConnectLoopback(port, 5)) {}
  ~Client() { close(fd); }
  // A failed ASSERT_EQ leaves only Send, so the calling test goes on. MSG_NOSIGNAL makes a write
  // to a closed peer return an error instead of raising SIGPIPE, which would end the test process.
  void Send(const std::string& s) { ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }
  // Reads until the blank line after the answer's head.
  std::string Head() {
    std::string out;
    // Reading byte by byte stops exactly at the blank line, so a frame sent right behind the head
    // stays in the socket for Read().
    char c;
    while (out.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) out.push_back(c);
    return out;
  }
  // extra holds whole header lines, each with its own line ending, or nothing; the last "\r\n"
  // then makes the blank line. The key is fixed, so the accept value can be compared with a
  // constant.
  std::string Handshake(const std::string& extra, const std::string& host = "127.0.0.1:7717") {
    Send("GET /ws HTTP/1.1\r\nHost: " + host +
         "\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         extra + "\r\n");
    return Head();
  }
  // Sends one masked frame. Lengths from 126 on take two bytes, high byte first, so the payload
  // must stay below 65536 bytes: 2000 goes out as 0x07 0xd0.
  void Frame(uint8_t op, const std::string& payload, bool fin = true) {
    std::string f;
    f.push_back(static_cast<char>((fin ? 0x80 : 0) | op));
    if (payload.size() < 126)
      f.push_back(static_cast<char>(0x80 | payload.size()));
    else {
      f.push_back(static_cast<char>(0x80 | 126));
      f.push_back(static_cast<char>(payload.size() >> 8));
      f.push_back(static_cast<char>(payload.size() & 0xff));
    }
    const char mask[4] = {1, 2, 3, 4};
    f.append(mask, 4);
    // Byte i is XORed with mask[i % 4], so a leading 'a' (0x61) travels as 0x60.
    for (size_t i = 0; i < payload.size(); ++i) f.push_back(payload[i] ^ mask[i % 4]);
    Send(f);
  }
  // One unmasked server frame: opcode and payload; opcode -1 when the connection ended.
  std::pair<int, std::string> Read() {
    unsigned char h[2];
    if (!Full(h, 2)) return {-1, ""};
    // A length field of 126 means that two more bytes hold the real length: 300 arrives as 126,
    // 0x01, 0x2c. Expected replies must stay below 65536 bytes, as no longer form is decoded here.
    size_t len = h[1] & 0x7f;
    if (len == 126) {
      unsigned char e[2];
      Full(e, 2);
      len = (e[0] << 8) | e[1];
    }
    std::string p(len, '\0');
    if (len) Full(reinterpret_cast<unsigned char*>(p.data()), len);
    return {h[0] & 0x0f, p};
  }
  // recv may deliver less than asked, so this loops until n bytes are in. It returns false on end
  // of stream or error, even if part of the data came.
  bool Full(unsigned char* b, size_t n) {
    size_t got = 0;
    while (got < n) {
      ssize_t r = recv(fd, b + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
};

}  // namespace

TEST(WebSocket, HandshakePolicy) {
  // The handshake goes to the address in Host; a page of any other origin,
  // another port of this machine included, is refused.
  struct Case {
    const char* extra;
    const char* status;
    const char* host = "127.0.0.1:7717";
  };
  // 7717 is the port named in Host, not the one listened on, so the origin is judged against the
  // header. An http origin without a port means 80 and therefore differs. With no Origin at all
  // the handshake passes.
  const Case cases[] = {
      {"", "HTTP/1.1 101"},
      {"Origin: http://127.0.0.1:7717\r\n", "HTTP/1.1 101"},
      {"Origin: http://localhost:7717\r\n", "HTTP/1.1 101"},
      {"Origin: http://[::1]:7717\r\n", "HTTP/1.1 101", "[::1]:7717"},
      {"Origin: http://localhost:5173\r\n", "HTTP/1.1 403"},
      {"Origin: http://127.0.0.1:3000\r\n", "HTTP/1.1 403"},
      {"Origin: http://127.0.0.1\r\n", "HTTP/1.1 403"},
      {"Origin: https://127.0.0.1:7717\r\n", "HTTP/1.1 403"},
      {"Origin: http://[::1]:7717\r\n", "HTTP/1.1 403"},  // sent to 127.0.0.1
      {"Origin: http://127.0.0.1:7717\r\n", "HTTP/1.1 403", "evil.example:7717"},
      {"Origin: https://evil.example\r\n", "HTTP/1.1 403"},
      {"Origin: not a url\r\n", "HTTP/1.1 403"},
  };
  for (const auto& c : cases) {
    Client cl(Server().port());
    std::string head = cl.Handshake(c.extra, c.host);
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(head.rfind(c.status, 0), 0u) << c.extra << c.host << "\n" << head;
    if (std::string(c.status).find("101") != std::string::npos)
      EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
  }
  Client plain(Server().port());
  // No upgrade headers: the route answers 400 instead of switching protocols.
  plain.Send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(plain.Head().rfind("HTTP/1.1 400", 0), 0u);
}

TEST(WebSocket, EchoControlFramesAndFragments) {
  Client c(Server().port());
  ASSERT_EQ(c.Handshake("").rfind("HTTP/1.1 101", 0), 0u);
  c.Frame(1, "olá");
  EXPECT_EQ(c.Read(), std::make_pair(1, std::string("eco:olá")));
  c.Frame(9, "p");  // ping answered with pong carrying the same data
  EXPECT_EQ(c.Read(), std::make_pair(10, std::string("p")));
  // 300 bytes exceed the 125 that fit the short length field, so both directions use the two-byte
  // form.
  c.Frame(2, std::string(300, 'b'));
  EXPECT_EQ(c.Read(), std::make_pair(2, std::string(300, 'b')));
  c.Frame(1, "ab", false);  // a message in two fragments
  // Opcode 0 continues the message begun above; the single "eco:" in the reply shows that the
  // parts were joined before the handler saw them.
  c.Frame(0, "cd");
  EXPECT_EQ(c.Read(), std::make_pair(1, std::string("eco:abcd")));
  // The close code in network byte order: 0x03e8 is 1000, a normal closure.
  c.Frame(8, "\x03\xe8");
  EXPECT_EQ(c.Read().first, 8);
}

TEST(WebSocket, OversizeMessageClosesOnlyThatConnection) {
  Client big(Server().port());
  Client other(Server().port());
  ASSERT_EQ(big.Handshake("").rfind("HTTP/1.1 101", 0), 0u);
  ASSERT_EQ(other.Handshake("").rfind("HTTP/1.1 101", 0), 0u);
  big.Frame(1, std::string(2000, 'x'));
  auto close_frame = big.Read();
  EXPECT_EQ(close_frame.first, 8);
  EXPECT_EQ(close_frame.second.substr(0, 2), std::string("\x03\xf1", 2));  // 1009
  // After the close frame the server also ends the TCP connection.
  EXPECT_EQ(big.Read().first, -1);
  other.Frame(1, "ainda aqui");
  EXPECT_EQ(other.Read(), std::make_pair(1, std::string("eco:ainda aqui")));
}

// A 64-bit length near 2^64 once overflowed the size check: every such frame,
// first or continuing a message, closes only its connection with 1009.
TEST(WebSocket, HugeAnnouncedLengthsCloseWith1009) {
  for (bool continuation : {false, true}) {
    // Adding a 14-byte header to 2^64-1 wraps to 13, which would pass a check on the sum. 2^40 is
    // far from wrapping and tests the plain comparison.
    for (uint64_t len : {~uint64_t{0}, ~uint64_t{0} - 1000, uint64_t{1} << 63, uint64_t{1} << 40}) {
      Client c(Server().port());
      ASSERT_EQ(c.Handshake("").rfind("HTTP/1.1 101", 0), 0u);
      // Leaves a message open with two bytes, so the huge frame is checked as its continuation.
      if (continuation) c.Frame(1, "ab", false);
      std::string f;
      f.push_back(static_cast<char>(0x80 | (continuation ? 0 : 1)));
      f.push_back(static_cast<char>(0x80 | 127));
      for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((len >> (8 * i)) & 0xff));
      // The masking key and only three payload bytes: the refusal has to come from the announced
      // length, as the rest never arrives.
      f.append("\x01\x02\x03\x04xyz", 7);
      c.Send(f);
      auto close_frame = c.Read();
      EXPECT_EQ(close_frame.first, 8) << len;
      EXPECT_EQ(close_frame.second.substr(0, 2), std::string("\x03\xf1", 2)) << len;
    }
  }
  Client alive(Server().port());
  ASSERT_EQ(alive.Handshake("").rfind("HTTP/1.1 101", 0), 0u);
  alive.Frame(1, "vivo");
  EXPECT_EQ(alive.Read(), std::make_pair(1, std::string("eco:vivo")));
}

TEST(WebSocket, FrameHeaderParsing) {
  struct Case {
    std::string bytes;
    bool complete;
    uint64_t length;
    size_t header_size;
  };
  // Complete means that the length can be read; the key and payload may still be missing.
  // header_size adds 2 bytes, an extended length of 2 or 8, and 4 for a key, hence 8 and 14.
  // Explicit string sizes keep the zero bytes.
  const Case cases[] = {
      {"", false, 0, 0},
      {"\x81", false, 0, 0},
      {std::string("\x81\x85", 2), true, 5, 6},
      {std::string("\x81\x05", 2), true, 5, 2},  // unmasked: no key
      {std::string("\x82\xfe\x01", 3), false, 0, 0},
      {std::string("\x82\xfe\x01\x00", 4), true, 256, 8},
      {std::string("\x82\xff\x00\x00\x00\x00\x00\x01\x00", 9), false, 0, 0},
      {std::string("\x82\xff\xff\xff\xff\xff\xff\xff\xff\xff", 10), true, ~uint64_t{0}, 14},
  };
  for (const auto& c : cases) {
    auto h = ParseFrameHeader(c.bytes);
    ASSERT_EQ(h.has_value(), c.complete) << c.bytes.size();
    if (!h) continue;
    EXPECT_EQ(h->length, c.length);
    EXPECT_EQ(h->header_size, c.header_size);
  }
  EXPECT_TRUE(FrameFits(10, 0, 10));
  EXPECT_FALSE(FrameFits(11, 0, 10));
  // 2^64-1 plus 5 wraps to 4, so a plain sum would seem to fit in 10.
  EXPECT_FALSE(FrameFits(~uint64_t{0}, 5, 10));
  // The second argument alone is over the limit, and 10 - 11 would wrap in unsigned arithmetic.
  EXPECT_FALSE(FrameFits(1, 11, 10));
}
