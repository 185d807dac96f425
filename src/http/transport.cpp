// The wire side of the HTTP server (Boost.Beast's parser). One io_context
// thread accepts connections and reads each request's header and body with a
// deadline; only a whole, admitted request gets a worker thread, which runs the
// handler and writes the answer. Nothing else in the code base includes Beast.
#include "http/transport.h"

#include <fmt/core.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "core/guarded.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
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

// A whole answer that ends the connection: {"error": message} as JSON.
std::string ClosingAnswer(int status, std::string_view message) {
  Json j = Json::object();
  j["error"] = std::string(message);
  std::string body = EncodeAnswer(j);
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status,
      std::string_view(bhttp::obsolete_reason(static_cast<bhttp::status>(status))), body.size(), body);
}

constexpr std::string_view kBusyMessage = "servidor ocupado: conexões demais";
constexpr std::string_view kTooLargeMessage = "corpo grande demais";
// A refused client still sending its body is read and dropped for this long,
// and at most this much, so that it gets the answer instead of a reset.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr size_t kDrainCap = 64u << 20;
// Descriptors kept free for everything else the process opens (files, pipes, terminals).
constexpr size_t kDescriptorMargin = 256;

struct Shared {
  explicit Shared(Handler h, ServeLimits l) : handler(std::move(h)), limits(std::move(l)) {}
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  net::steady_timer backoff{ioc};
  int backoff_ms = 5;
  boost::system::error_code fatal;
  Handler handler;
  ServeLimits limits;
  size_t max_open = 0;
  std::atomic<size_t> open{0};     // sockets held, idle or not
  std::atomic<size_t> serving{0};  // requests on a worker thread
};

// One client connection. Between requests it belongs to the io_context
// thread; while a request is served, to that request's worker thread alone.
struct Session {
  Session(tcp::socket s, std::shared_ptr<Shared> shared)
      : sock(std::move(s)), timer(shared->ioc), sh(std::move(shared)) {
    ++sh->open;
  }
  ~Session() {
    boost::system::error_code ec;
    if (sock.is_open()) {
      sock.shutdown(tcp::socket::shutdown_both, ec);
      sock.close(ec);
    }
    --sh->open;
  }
  tcp::socket sock;
  net::steady_timer timer;
  uint64_t deadline_gen = 0;
  boost::beast::flat_buffer buf;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser;
  std::string remote;
  Request head;     // the current request, filled from its header
  std::string out;  // a refusal being sent
  std::shared_ptr<Shared> sh;
};
using SessionPtr = std::shared_ptr<Session>;

// The request as handlers see it, from a complete header; the body is added
// once it has been read.
Request RequestOfHeader(const bhttp::request<bhttp::string_body>& h, const std::string& remote) {
  Request req;
  req.method = std::string(h.method_string());
  req.target = std::string(h.target());
  auto q = req.target.find('?');
  std::string raw_path = req.target.substr(0, q);
  if (q != std::string::npos) req.raw_query = req.target.substr(q + 1);
  // Absolute-form targets ("http://host/path") carry the path after the authority.
  if (raw_path.rfind("http://", 0) == 0 || raw_path.rfind("https://", 0) == 0) {
    auto slash = raw_path.find('/', raw_path.find("//") + 2);
    raw_path = slash == std::string::npos ? "/" : raw_path.substr(slash);
  }
  req.path = PercentDecode(raw_path, false);
  for (const auto& f : h) req.headers.emplace_back(LowerAscii(f.name_string()), std::string(f.value()));
  req.remote_addr = remote;
  return req;
}

// Closes the socket when the current read or write has not finished in
// time; a later Arm or Disarm supersedes it.
void Arm(const SessionPtr& s, std::chrono::milliseconds within) {
  uint64_t gen = ++s->deadline_gen;
  s->timer.expires_after(within);
  s->timer.async_wait([weak = std::weak_ptr<Session>(s), gen](boost::system::error_code ec) {
    auto s = weak.lock();
    if (ec || !s || s->deadline_gen != gen) return;
    s->sock.close(ec);
  });
}
void Disarm(const SessionPtr& s) {
  ++s->deadline_gen;
  s->timer.cancel();
}

void Drain(SessionPtr s, size_t dropped) {
  static char sink[65536];  // only the io_context thread reads into it, and nothing reads from it
  s->sock.async_read_some(net::buffer(sink), [s, dropped](boost::system::error_code ec, size_t n) {
    if (ec || dropped + n >= kDrainCap) return Disarm(s);
    Drain(s, dropped + n);
  });
}

// Answers {"error": message} and closes gently, without reading the body:
// the send side is shut first, then whatever the client still sends is
// dropped for a short while.
void Refuse(SessionPtr s, int status, std::string_view message) {
  s->out = ClosingAnswer(status, message);
  s->parser.reset();
  Arm(s, kDrainTime);
  net::async_write(s->sock, net::buffer(s->out), [s](boost::system::error_code ec, size_t) {
    if (ec) return Disarm(s);
    s->sock.shutdown(tcp::socket::shutdown_send, ec);
    Drain(s, 0);
  });
}

void ReadHead(SessionPtr s, bool first);

// Runs the handler and writes its answer; true when the connection stays open
// for another request.
bool Serve(Session& s) {
  auto msg = s.parser->release();
  s.parser.reset();
  Request req = std::move(s.head);
  req.body = std::move(msg.body());
  Conn conn(s.sock, s.buf);
  req.hooks = &conn;
  ConnWriter w(s.sock, req.method == "HEAD", msg.keep_alive(), msg.version());
  try {
    s.sh->handler(req, w);
  } catch (const std::exception& e) {
    Logf("http: {} {}: {}", req.method, req.path, e.what());
    if (!w.Hijacked()) {
      ConnWriter err(s.sock, false, false, msg.version());
      err.WriteHeader(500);
      err.Write("500 Internal Server Error");
      err.Finish();
    }
    return false;
  }
  conn.EndRequest();
  return !w.Hijacked() && w.Finish();
}

// Gives a request that is whole a worker thread of its own, up to
// max_connections at once; the connection comes back for its next header.
void Dispatch(const SessionPtr& s) {
  Shared& sh = *s->sh;
  if (sh.serving.fetch_add(1) >= sh.limits.max_connections) {
    --sh.serving;
    return Refuse(s, 503, kBusyMessage);
  }
  try {
    std::thread([s] {
      bool keep = false;
      Guarded("http", [&] { keep = Serve(*s); });
      --s->sh->serving;
      if (keep) net::post(s->sh->ioc, [s] { ReadHead(s, false); });
    }).detach();
  } catch (const std::system_error&) {  // no thread to be had
    --sh.serving;
    Refuse(s, 503, kBusyMessage);
  }
}

void ReadBody(const SessionPtr& s) {
  if (s->parser->is_done()) return Dispatch(s);
  Arm(s, s->sh->limits.body_timeout);
  bhttp::async_read(s->sock, s->buf, *s->parser, [s](boost::system::error_code ec, size_t) {
    Disarm(s);
    if (ec == bhttp::error::body_limit) return Refuse(s, 413, kTooLargeMessage);
    if (!ec) Dispatch(s);
  });
}

size_t BodyLimitOf(const Shared& sh, const Request& head) {
  return sh.limits.body_limit ? sh.limits.body_limit(head.method, head.path) : kDefaultBodyLimit;
}

// A complete header: admission, then the body's limit, both before any of the body is read.
void OnHead(const SessionPtr& s, boost::system::error_code ec) {
  Disarm(s);
  if (ec) {
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
        ec != bhttp::error::end_of_stream && s->sock.is_open()) {
      static constexpr std::string_view bad =
          "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n400 Bad "
          "Request";
      [[maybe_unused]] auto sent = ::send(s->sock.native_handle(), bad.data(), bad.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    return;
  }
  Shared& sh = *s->sh;
  s->head = RequestOfHeader(s->parser->get(), s->remote);
  if (sh.limits.admit)
    if (auto refusal = sh.limits.admit(s->head)) return Refuse(s, refusal->status, refusal->message);
  size_t limit = BodyLimitOf(sh, s->head);
  s->parser->body_limit(limit);
  // A declared length beyond the limit is refused at once; chunked bodies stop at it.
  if (s->parser->content_length() && *s->parser->content_length() > limit) return Refuse(s, 413, kTooLargeMessage);
  if (EqualFoldAscii(s->head.Header("expect"), "100-continue")) {
    static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
    Arm(s, sh.limits.body_timeout);
    return net::async_write(s->sock, net::buffer(cont.data(), cont.size()), [s](boost::system::error_code ec, size_t) {
      Disarm(s);
      if (!ec) ReadBody(s);
    });
  }
  ReadBody(s);
}

// Waits for the next request's header without a thread: a new connection must
// send it soon, a kept-alive one may idle longer first.
void ReadHead(SessionPtr s, bool first) {
  s->buf.shrink_to_fit();  // an idle connection keeps no room from an earlier large body
  s->parser.emplace();
  s->parser->header_limit(1u << 20);
  s->parser->body_limit(boost::none);  // the route's limit is set once the header names the route
  const ServeLimits& l = s->sh->limits;
  Arm(s, first ? l.header_timeout : l.idle_timeout + l.header_timeout);
  bhttp::async_read_header(s->sock, s->buf, *s->parser, [s](boost::system::error_code ec, size_t) { OnHead(s, ec); });
}

void Accept(const std::shared_ptr<Shared>& sh) {
  sh->acceptor.async_accept([sh](boost::system::error_code ec, tcp::socket sock) {
    if (ec) {
      // Running out of descriptors is temporary: wait and try again.
      if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
          ec == net::error::connection_aborted || ec == net::error::interrupted) {
        sh->backoff.expires_after(std::chrono::milliseconds(sh->backoff_ms));
        sh->backoff_ms = std::min(sh->backoff_ms * 2, 1000);
        sh->backoff.async_wait([sh](boost::system::error_code) { Accept(sh); });
        return;
      }
      sh->fatal = ec;
      sh->ioc.stop();
      return;
    }
    sh->backoff_ms = 5;
    if (sh->open.load() >= sh->max_open) {
      // Answered without waiting on the client.
      std::string busy = ClosingAnswer(503, kBusyMessage);
      [[maybe_unused]] auto sent = ::send(sock.native_handle(), busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      sock.close(ec);
    } else {
      sock.set_option(tcp::no_delay(true), ec);
      auto s = std::make_shared<Session>(std::move(sock), sh);
      auto ep = s->sock.remote_endpoint(ec);
      if (!ec) s->remote = fmt::format("{}:{}", ep.address().to_string(), ep.port());
      ReadHead(std::move(s), true);
    }
    Accept(sh);
  });
}

// Open sockets allowed: the configured cap, within the descriptors this process may hold.
size_t MaxOpen(const ServeLimits& limits) {
  size_t cap = limits.max_open_connections;
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    cap = std::min<size_t>(cap,
                           lim.rlim_cur > 2 * kDescriptorMargin ? lim.rlim_cur - kDescriptorMargin : lim.rlim_cur / 2);
  return std::max<size_t>(cap, 1);
}

}  // namespace

Status ServeHTTP(int listen_fd, Handler handler, ServeLimits limits) {
  // Lives as long as the process: worker threads are detached and hand their connections back.
  auto sh = std::make_shared<Shared>(std::move(handler), std::move(limits));
  sh->max_open = MaxOpen(sh->limits);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(listen_fd, reinterpret_cast<sockaddr*>(&ss), &len);
  boost::system::error_code ec;
  sh->acceptor.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), listen_fd, ec);
  if (ec) return Fail(ec.message());
  Accept(sh);
  // A check or limit that throws costs its own connection only: the handler
  // that threw is gone with its session, and the loop goes on.
  for (;;) {
    try {
      sh->ioc.run();
      break;
    } catch (const std::exception& e) {
      Logf("http: {}", e.what());
    }
  }
  return Fail("accept: " + (sh->fatal ? sh->fatal.message() : std::string("parado")));
}

}  // namespace kelvra::http
