// The wire side of the HTTP server (Boost.Beast's parser, synchronous sockets).
// Nothing else in the code base includes Beast.
#include "http/transport.h"
#include "core/guarded.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/core.h>

#include "core/log.h"
#include "core/text.h"
#include "http/watchdog.h"
#include "http/websocket_conn.h"

namespace kelvra::http {
namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

// Buffers one answer and writes it with a Content-Length, or streams it in
// chunks after Flush.
class ConnWriter final : public ResponseWriter {
 public:
  ConnWriter(tcp::socket& sock, bool head, bool keep_alive, unsigned version)
      : sock_(sock), head_(head), keep_alive_(keep_alive), version_(version) {}

  void SetHeader(std::string_view name, std::string_view value) override {
    if (header_sent_) return;
    for (auto& [k, v] : headers_)
      if (EqualFoldAscii(k, name)) {
        v = std::string(value);
        return;
      }
    headers_.emplace_back(std::string(name), std::string(value));
  }
  void WriteHeader(int status) override {
    if (status_set_) return;
    status_ = status;
    status_set_ = true;
  }
  void Write(std::string_view data) override {
    if (!status_set_) WriteHeader(200);
    body_.append(data);
  }
  Status Flush() override {
    if (!status_set_) WriteHeader(200);
    if (!header_sent_) {
      streaming_ = true;
      if (version_ < 11) keep_alive_ = false;
      std::string head = Head(false);
      if (!Send(head)) return Fail("conexão encerrada");
      header_sent_ = true;
    }
    if (!body_.empty() && !head_) {
      std::string chunk = version_ >= 11 ? fmt::format("{:x}\r\n", body_.size()) + body_ + "\r\n" : body_;
      body_.clear();
      if (!Send(chunk)) return Fail("conexão encerrada");
    }
    body_.clear();
    return Ok();
  }
  int StatusCode() const override { return status_set_ ? status_ : 200; }
  bool Hijacked() const override { return hijacked_; }
  void MarkHijacked() override { hijacked_ = true; }

  // Completes the answer; false when the connection must close.
  bool Finish() {
    if (hijacked_) return false;
    if (!status_set_) WriteHeader(200);
    if (streaming_) {
      if (!body_.empty()) Flush();
      if (version_ >= 11 && !head_ && !Send("0\r\n\r\n")) return false;
      return keep_alive_ && !failed_;
    }
    std::string out = Head(true);
    if (!head_) out += body_;
    return Send(out) && keep_alive_;
  }

 private:
  std::string Head(bool with_length) {
    std::string h = fmt::format("HTTP/1.{} {} {}\r\n", version_ >= 11 ? 1 : 0, status_,
                                std::string_view(bhttp::obsolete_reason(static_cast<bhttp::status>(status_))));
    bool has_type = false;
    for (auto& [k, v] : headers_) {
      if (EqualFoldAscii(k, "content-type")) has_type = true;
      h += k;
      h += ": ";
      h += v;
      h += "\r\n";
    }
    bool bodiless = status_ == 204 || status_ == 304 || (status_ >= 100 && status_ < 200);
    if (!has_type && !bodiless && (!body_.empty() || streaming_)) h += "Content-Type: text/plain; charset=utf-8\r\n";
    if (with_length && !bodiless) h += fmt::format("Content-Length: {}\r\n", body_.size());
    if (!with_length && version_ >= 11) h += "Transfer-Encoding: chunked\r\n";
    if (!keep_alive_) h += "Connection: close\r\n";
    h += "\r\n";
    return h;
  }
  bool Send(std::string_view data) {
    if (failed_) return false;
    boost::system::error_code ec;
    net::write(sock_, net::buffer(data.data(), data.size()), ec);
    if (ec) failed_ = true;
    return !ec;
  }

  tcp::socket& sock_;
  bool head_, keep_alive_;
  unsigned version_;
  int status_ = 200;
  bool status_set_ = false, header_sent_ = false, streaming_ = false, hijacked_ = false, failed_ = false;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
};

// Per-connection hooks: the client-gone token (watched only when a handler
// asks for it) and the hand-over to a WebSocket.
class Conn final : public ConnectionHooks {
 public:
  Conn(tcp::socket& sock, boost::beast::flat_buffer& buf) : sock_(sock), buf_(buf) {}
  ~Conn() override { EndRequest(); }

  std::stop_token ClientGone() override {
    if (!source_) {
      source_.emplace();
      wake_fd_ = eventfd(0, EFD_CLOEXEC);
      int sfd = sock_.native_handle();
      int wfd = wake_fd_;
      std::stop_source src = *source_;
      watcher_ = std::thread([sfd, wfd, src]() mutable {
        pollfd fds[2] = {{sfd, POLLRDHUP, 0}, {wfd, POLLIN, 0}};
        for (;;) {
          int n = poll(fds, 2, -1);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return;
          if (fds[1].revents) return;
          if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            src.request_stop();
            return;
          }
        }
      });
    }
    return source_->get_token();
  }

  std::unique_ptr<WebSocket> TakeOverAsWebSocket(std::string_view handshake_answer) override {
    EndRequest();
    boost::system::error_code ec;
    net::write(sock_, net::buffer(handshake_answer.data(), handshake_answer.size()), ec);
    if (ec) return nullptr;
    auto data = buf_.data();
    std::string leftover(static_cast<const char*>(data.data()), data.size());
    buf_.consume(buf_.size());
    int fd = sock_.release(ec);
    if (ec) return nullptr;
    return NewWebSocketConn(fd, std::move(leftover));
  }

  void EndRequest() {
    if (watcher_.joinable()) {
      uint64_t one = 1;
      [[maybe_unused]] auto r = write(wake_fd_, &one, sizeof one);
      watcher_.join();
    }
    if (wake_fd_ >= 0) close(wake_fd_);
    wake_fd_ = -1;
    source_.reset();
  }

 private:
  tcp::socket& sock_;
  boost::beast::flat_buffer& buf_;
  std::optional<std::stop_source> source_;
  std::thread watcher_;
  int wake_fd_ = -1;
};

constexpr std::string_view kTooLarge =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: 32\r\n"
    "Connection: close\r\n\r\n{\"error\":\"corpo grande demais\"}\n";
constexpr std::string_view kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 47\r\n"
    "Connection: close\r\n\r\n{\"error\":\"servidor ocupado: conexões demais\"}\n";

struct Shared {
  Handler handler;
  ServeLimits limits;
  ReadWatchdog watchdog;
  std::atomic<size_t> live{0};
};

// Answers 413 and closes gently: a client still sending its body would
// otherwise get a reset instead of the answer. What it sends is read and
// dropped for a short while, never kept.
void RefuseTooLarge(tcp::socket& sock, Shared& sh) {
  boost::system::error_code ec;
  net::write(sock, net::buffer(kTooLarge.data(), kTooLarge.size()), ec);
  if (ec) return;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  ReadDeadline deadline(sh.watchdog, sock.native_handle(), std::chrono::seconds(2));
  char sink[65536];
  for (size_t dropped = 0; dropped < (64u << 20);) {
    size_t n = sock.read_some(net::buffer(sink), ec);
    if (ec) return;
    dropped += n;
  }
}

size_t BodyLimitOf(const Shared& sh, std::string_view method, std::string_view target) {
  if (!sh.limits.body_limit) return kDefaultBodyLimit;
  std::string path = PercentDecode(target.substr(0, target.find('?')), false);
  return sh.limits.body_limit(method, path);
}

void ServeConn(tcp::socket sock, Shared& sh) {
  const Handler& handler = sh.handler;
  boost::system::error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  std::string remote;
  auto ep = sock.remote_endpoint(ec);
  if (!ec) remote = fmt::format("{}:{}", ep.address().to_string(), ep.port());
  boost::beast::flat_buffer buf;
  for (bool first = true;; first = false) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(1u << 20);
    parser.body_limit(boost::none);  // the route's limit is set once the header names the route
    {
      // A new connection must send its header soon; a kept-alive one may idle longer first.
      ReadDeadline deadline(sh.watchdog, sock.native_handle(),
                            first ? sh.limits.header_timeout : sh.limits.idle_timeout + sh.limits.header_timeout);
      bhttp::read_header(sock, buf, parser, ec);
    }
    if (ec) {
      if (ec != bhttp::error::end_of_stream && ec != net::error::eof && ec != net::error::connection_reset &&
          ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category()) {
        static constexpr std::string_view bad = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request";
        net::write(sock, net::buffer(bad.data(), bad.size()), ec);
      }
      break;
    }
    {
      const auto& h = parser.get();
      // The limit is known before any of the body is read: a declared length
      // beyond it is refused at once, and chunked bodies stop at it.
      size_t limit = BodyLimitOf(sh, std::string_view(h.method_string()), std::string_view(h.target()));
      parser.body_limit(limit);
      if (parser.content_length() && *parser.content_length() > limit) {
        RefuseTooLarge(sock, sh);
        break;
      }
      auto expect = h[bhttp::field::expect];
      if (!expect.empty() && EqualFoldAscii(expect, "100-continue")) {
        static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
        net::write(sock, net::buffer(cont.data(), cont.size()), ec);
        if (ec) break;
      }
    }
    {
      ReadDeadline deadline(sh.watchdog, sock.native_handle(), sh.limits.body_timeout);
      bhttp::read(sock, buf, parser, ec);
    }
    if (ec) {
      if (ec == bhttp::error::body_limit) RefuseTooLarge(sock, sh);
      break;
    }
    auto breq = parser.release();
    Request req;
    req.method = std::string(breq.method_string());
    req.target = std::string(breq.target());
    auto q = req.target.find('?');
    std::string raw_path = req.target.substr(0, q);
    if (q != std::string::npos) req.raw_query = req.target.substr(q + 1);
    // Absolute-form targets ("http://host/path") carry the path after the authority.
    if (raw_path.rfind("http://", 0) == 0 || raw_path.rfind("https://", 0) == 0) {
      auto slash = raw_path.find('/', raw_path.find("//") + 2);
      raw_path = slash == std::string::npos ? "/" : raw_path.substr(slash);
    }
    req.path = PercentDecode(raw_path, false);
    for (const auto& f : breq) req.headers.emplace_back(LowerAscii(f.name_string()), std::string(f.value()));
    req.body = std::move(breq.body());
    req.remote_addr = remote;
    bool keep_alive = breq.keep_alive();
    Conn conn(sock, buf);
    req.hooks = &conn;
    ConnWriter w(sock, req.method == "HEAD", keep_alive, breq.version());
    try {
      handler(req, w);
    } catch (const std::exception& e) {
      Logf("http: {} {}: {}", req.method, req.path, e.what());
      if (!w.Hijacked()) {
        ConnWriter err(sock, false, false, breq.version());
        err.WriteHeader(500);
        err.Write("500 Internal Server Error");
        err.Finish();
      }
      break;
    }
    conn.EndRequest();
    if (w.Hijacked() || !w.Finish()) break;
  }
  if (sock.is_open()) {
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }
}

}  // namespace

Status ServeHTTP(int listen_fd, Handler handler, ServeLimits limits) {
  net::io_context ioc;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(listen_fd, reinterpret_cast<sockaddr*>(&ss), &len);
  tcp::acceptor acceptor(ioc);
  boost::system::error_code ec;
  acceptor.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), listen_fd, ec);
  if (ec) return Fail(ec.message());
  // Lives as long as the process: connection threads are detached.
  auto shared = std::make_shared<Shared>();
  shared->handler = std::move(handler);
  shared->limits = std::move(limits);
  int backoff_ms = 5;
  for (;;) {
    tcp::socket sock(ioc);
    acceptor.accept(sock, ec);
    if (ec) {
      // Running out of descriptors is temporary: wait and try again.
      if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
          ec == net::error::connection_aborted || ec == net::error::interrupted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(backoff_ms));
        backoff_ms = std::min(backoff_ms * 2, 1000);
        continue;
      }
      return Fail("accept: " + ec.message());
    }
    backoff_ms = 5;
    if (shared->live.load() >= shared->limits.max_connections) {
      // Answered without a thread of its own and without waiting on the client.
      [[maybe_unused]] auto sent = ::send(sock.native_handle(), kBusy.data(), kBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      sock.close(ec);
      continue;
    }
    ++shared->live;
    std::thread([s = std::move(sock), shared]() mutable {
      Guarded("http", [&] { ServeConn(std::move(s), *shared); });
      --shared->live;
    }).detach();
  }
}

}  // namespace kelvra::http
