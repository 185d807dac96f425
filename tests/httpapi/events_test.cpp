// GET /api/events over a real socket with Beast's WebSocket client: every
// stream receives every event live, a stalled one loses events without
// holding back the publisher or the others (and keeps its stream), and a
// closed one unsubscribes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "bus/bus.h"
#include "http/transport.h"
#include "httpapi/server.h"

using namespace kelvra;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

// The server of the whole test process: real transport, real router, one bus.
struct EventServer {
  bus::Bus bus;
  std::unique_ptr<httpapi::Server> server;
  int port = 0;

  EventServer() {
    httpapi::Deps d;
    d.bus = &bus;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) std::abort();
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    server = std::make_unique<httpapi::Server>(d, true, http::OwnOrigin{.port = port});
    std::thread([this, fd] { http::ServeHTTP(fd, server->AsHandler()); }).detach();
  }
  // Subscriptions start right after the handshake answer: wait for them.
  bool WaitSubscribers(size_t n) {
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(2ms))
      if (bus.Subscribers() == n) return true;
    return false;
  }
};

EventServer& Srv() {
  static EventServer* s = new EventServer();  // lives as long as the process
  return *s;
}

class Stream {
 public:
  explicit Stream(const std::string& origin = "") {
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), Srv().port));
    if (!origin.empty())
      ws_.set_option(websocket::stream_base::decorator(
          [origin](websocket::request_type& r) { r.set(beast::http::field::origin, origin); }));
    ws_.handshake("127.0.0.1:" + std::to_string(Srv().port), "/api/events");
  }
  // The next message; fails the test instead of hanging when none comes.
  std::string Read() {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::jthread watchdog([&] {
      std::unique_lock lk(mu);
      if (!cv.wait_for(lk, 10s, [&] { return done; })) ::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR);
    });
    beast::flat_buffer buf;
    beast::error_code ec;
    ws_.read(buf, ec);
    {
      std::lock_guard lk(mu);
      done = true;
    }
    cv.notify_one();
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(ws_.got_text());
    return beast::buffers_to_string(buf.data());
  }
  void Close() { ws_.close(websocket::close_code::normal); }
  void Drop() { ::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR); }

 private:
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
};

std::string Line(const std::string& type, const Json& payload) {
  return EncodeAnswer(Json{{"type", type}, {"payload", payload}});
}

}  // namespace

TEST(EventStream, EveryStreamGetsEveryEventAndClosingUnsubscribes) {
  auto& s = Srv();
  ASSERT_TRUE(s.WaitSubscribers(0));
  auto a = std::make_unique<Stream>();
  Stream b("http://localhost:" + std::to_string(s.port));  // the app's own page
  ASSERT_TRUE(s.WaitSubscribers(2));

  s.bus.Publish("session.ended", Json{{"id", "s1"}});
  EXPECT_EQ(a->Read(), "{\"type\":\"session.ended\",\"payload\":{\"id\":\"s1\"}}\n");
  EXPECT_EQ(b.Read(), "{\"type\":\"session.ended\",\"payload\":{\"id\":\"s1\"}}\n");

  a->Close();
  a.reset();
  ASSERT_TRUE(s.WaitSubscribers(1));
  s.bus.Publish("session.started", Json{{"id", "s2"}, {"project_id", ""}});  // missed by the closed tab

  Stream again;  // a reconnecting tab gets only what comes after it
  ASSERT_TRUE(s.WaitSubscribers(2));
  s.bus.Publish("session.ended", Json{{"id", "s3"}});
  EXPECT_EQ(again.Read(), Line("session.ended", Json{{"id", "s3"}}));
  EXPECT_EQ(b.Read(), Line("session.started", Json{{"id", "s2"}, {"project_id", ""}}));
  EXPECT_EQ(b.Read(), Line("session.ended", Json{{"id", "s3"}}));

  again.Drop();  // the network goes away without a close frame
  b.Close();
  ASSERT_TRUE(s.WaitSubscribers(0));
}

TEST(EventStream, ForeignOriginIsRefused) {
  auto& s = Srv();
  ASSERT_TRUE(s.WaitSubscribers(0));
  // Another site, and a page on another port of this machine.
  for (const std::string& origin :
       {std::string("https://evil.example"), "http://127.0.0.1:" + std::to_string(s.port + 1)}) {
    try {
      Stream evil(origin);
      ADD_FAILURE() << "handshake accepted for " << origin;
    } catch (const beast::system_error& e) {
      EXPECT_EQ(e.code(), websocket::error::upgrade_declined) << origin;
    }
  }
  EXPECT_EQ(s.bus.Subscribers(), 0u);
}

TEST(EventStream, AStalledTabLosesEventsWithoutHoldingBackOthers) {
  auto& s = Srv();
  ASSERT_TRUE(s.WaitSubscribers(0));
  Stream stalled;
  Stream live;
  ASSERT_TRUE(s.WaitSubscribers(2));

  // Far more than the socket buffers and the 64 queued events can hold.
  constexpr int kEvents = 2000;
  const std::string filler(16 * 1024, 'x');
  for (int i = 0; i < kEvents; ++i) {
    s.bus.Publish("n", Json{{"filler", filler}, {"i", i}});
    ASSERT_EQ(Json::parse(live.Read())["payload"]["i"], i);  // the live tab keeps receiving everything
  }
  // The stream has no write deadline: a tab stalled for longer than the
  // terminal's 10-second one still has its stream when it reads again.
  std::this_thread::sleep_for(11s);

  // The stalled tab reads again: what it gets is in order, with a gap. A
  // marker is published until one finds room in its queue.
  std::atomic<bool> drained{false};
  std::jthread marker([&] {
    while (!drained) {
      s.bus.Publish("end", nullptr);
      std::this_thread::sleep_for(20ms);
    }
  });
  struct StopMarker {
    std::atomic<bool>& drained;
    ~StopMarker() { drained = true; }  // also when an assertion leaves early
  } stop_marker{drained};
  int last = -1, received = 0;
  for (;;) {
    Json m = Json::parse(stalled.Read(), nullptr, false);
    ASSERT_FALSE(m.is_discarded()) << "the stalled tab lost its stream";
    if (m["type"] == "end") break;
    int i = m["payload"]["i"];
    EXPECT_GT(i, last);
    last = i;
    ++received;
  }
  drained = true;
  marker.join();
  EXPECT_GT(received, 0);
  EXPECT_LT(received, kEvents);
  stalled.Close();
  live.Close();
  ASSERT_TRUE(s.WaitSubscribers(0));
}
