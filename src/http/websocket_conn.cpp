// Server side of the WebSocket protocol. Reads happen on one thread; every
// frame we send (data, pong, close) goes through one write mutex, so a reader
// answering a ping never interleaves with another thread's message.
#include "http/websocket_conn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "http/ws_frame.h"

namespace kelvra::http {
namespace {

enum Opcode : uint8_t { kCont = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// Owns the descriptor and the received bytes: in_ before pos_ is consumed, from pos_ on it is
// still to be parsed.
class WebSocketConn final : public WebSocket {
 public:
  WebSocketConn(int fd, std::string leftover) : fd_(fd), in_(std::move(leftover)) {
    // Non-blocking mode makes send return when the peer stops reading, so SendFrame can apply its
    // deadline; Need polls for the same reason.
    int flags = fcntl(fd_, F_GETFL, 0);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }
  ~WebSocketConn() override {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
  }

  // Joins fragments into one message and returns at the frame with fin set. Pings, pongs and
  // closes are handled on the way. It waits without a time limit, until data comes or the socket
  // ends.
  Result<WsMessage> Read() override {
    WsMessage msg;
    bool in_message = false;
    for (;;) {
      std::optional<FrameHeader> h;
      // While the header is incomplete, each round asks for one byte more than is buffered: 2 at
      // first, then 3 if two bytes were not enough.
      for (size_t want = 2; !(h = ParseFrameHeader(std::string_view(in_).substr(pos_)));) {
        if (!Need(want)) return Fail("websocket: conexão encerrada");
        want = in_.size() - pos_ + 1;
      }
      uint8_t op = h->opcode;
      if (!h->masked || h->rsv) return ProtocolError(1002, "websocket: quadro inválido");
      bool control = op & 0x08;
      if (control && (h->length > 125 || !h->fin)) return ProtocolError(1002, "websocket: quadro de controle inválido");
      // Checked before any arithmetic on the length: a peer may announce up to 2^64 - 1 bytes.
      if (!control && !FrameFits(h->length, msg.data.size(), limit_.load()))
        return ProtocolError(1009, "websocket: mensagem grande demais");
      const size_t len = static_cast<size_t>(h->length);
      if (!Need(h->header_size + len)) return Fail("websocket: conexão encerrada");
      // The mask is the last four bytes of the header. The pointer is taken after Need, whose
      // append may move the buffer, and used up before Compact shifts it.
      const char* mask = in_.data() + pos_ + h->header_size - 4;
      std::string payload(in_.data() + pos_ + h->header_size, len);
      for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
      pos_ += h->header_size + len;
      Compact();
      const bool fin = h->fin;

      switch (op) {
        case kPing:
          SendFrame(kPong, payload);
          // Skips the fin check below: a control frame has fin set too and would otherwise end a
          // message whose fragments are still arriving.
          continue;
        case kPong:
          continue;
        case kClose: {
          // Echoes only the two-byte status code, without the reason text; a shorter payload gets
          // an empty close frame.
          std::string code = payload.size() >= 2 ? payload.substr(0, 2) : std::string();
          SendFrame(kClose, code);
          shutdown(fd_, SHUT_RDWR);
          return Fail("websocket: conexão fechada pelo cliente");
        }
        case kText:
        case kBinary:
          if (in_message) return ProtocolError(1002, "websocket: quadro inválido");
          msg.binary = op == kBinary;
          in_message = true;
          msg.data = std::move(payload);
          break;
        case kCont:
          if (!in_message) return ProtocolError(1002, "websocket: quadro inválido");
          msg.data += payload;
          break;
        default:
          return ProtocolError(1002, "websocket: quadro inválido");
      }
      if (fin) return msg;
    }
  }

  Status WriteText(std::string_view data) override { return SendFrame(kText, data); }
  Status WriteBinary(std::string_view data) override { return SendFrame(kBinary, data); }
  void SetReadLimit(size_t bytes) override { limit_ = bytes; }
  void SetWriteTimeoutMs(int ms) override { write_timeout_ms_ = ms; }
  void Close() override {
    // Only the first call sends a close frame, and none is sent after ProtocolError, which sets
    // the same flag. The shutdown also wakes a Read blocked in poll, while the descriptor stays
    // open until the destructor.
    if (closed_.exchange(true)) return;
    std::string code = {static_cast<char>(1000 >> 8), static_cast<char>(1000 & 0xff)};
    SendFrame(kClose, code);
    shutdown(fd_, SHUT_RDWR);
  }

 private:
  Result<WsMessage> ProtocolError(int code, const char* text) {
    // Status codes travel high byte first: 1002 becomes 3 and 234.
    std::string c = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    SendFrame(kClose, c);
    closed_ = true;
    shutdown(fd_, SHUT_RDWR);
    return Fail(text);
  }

  // Makes sure n unread bytes are buffered.
  bool Need(size_t n) {
    while (in_.size() - pos_ < n) {
      char buf[65536];
      ssize_t r = recv(fd_, buf, sizeof buf, 0);
      if (r > 0) {
        in_.append(buf, static_cast<size_t>(r));
        continue;
      }
      if (r == 0) return false;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
        continue;
      }
      return false;
    }
    return true;
  }
  void Compact() {
    // Erasing only when the consumed part exceeds both 64 KiB and half the buffer moves fewer
    // bytes than it drops: at pos_ 70000, a buffer of 100000 is compacted, one of 200000 is not.
    if (pos_ > 65536 && pos_ * 2 > in_.size()) {
      in_.erase(0, pos_);
      pos_ = 0;
    }
  }

  // Sends the payload as one unmasked frame with fin set. The frame is built before the lock is
  // taken, so the mutex covers only the sending.
  Status SendFrame(uint8_t op, std::string_view payload) {
    std::string frame;
    frame.reserve(payload.size() + 10);
    frame.push_back(static_cast<char>(0x80 | op));
    // The length takes the shortest of three forms: 125 fits in one byte, 300 is sent as 126, 1,
    // 44, and 65536 as 127 followed by eight bytes, high byte first.
    if (payload.size() < 126) {
      frame.push_back(static_cast<char>(payload.size()));
    } else if (payload.size() <= 0xffff) {
      frame.push_back(126);
      frame.push_back(static_cast<char>(payload.size() >> 8));
      frame.push_back(static_cast<char>(payload.size() & 0xff));
    } else {
      frame.push_back(127);
      for (int i = 7; i >= 0; --i) frame.push_back(static_cast<char>((uint64_t(payload.size()) >> (8 * i)) & 0xff));
    }
    frame.append(payload);
    std::lock_guard lk(write_mu_);
    // A failed write may have left half a frame on the wire, so nothing may follow it.
    if (write_failed_) return Fail("websocket: escrita falhou");
    // One deadline covers the whole frame however many sends it takes; time spent waiting for the
    // mutex does not count.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(write_timeout_ms_.load());
    size_t off = 0;
    while (off < frame.size()) {
      ssize_t n = send(fd_, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
      if (n > 0) {
        off += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        pollfd p{fd_, POLLOUT, 0};
        if (left > 0 && poll(&p, 1, left) > 0 && !(p.revents & (POLLERR | POLLHUP))) continue;
        write_failed_ = true;
        shutdown(fd_, SHUT_RDWR);
        return Fail("websocket: prazo de escrita esgotado");
      }
      write_failed_ = true;
      shutdown(fd_, SHUT_RDWR);
      return Fail("websocket: escrita falhou");
    }
    return Ok();
  }

  int fd_;
  std::string in_;
  size_t pos_ = 0;
  std::atomic<size_t> limit_{32u << 20};  // until the handler sets its own
  std::atomic<int> write_timeout_ms_{10000};
  std::mutex write_mu_;
  // Guarded by write_mu_; once set it stays set.
  bool write_failed_ = false;
  std::atomic<bool> closed_{false};
};

}  // namespace

// The returned object takes over fd and closes it when destroyed. leftover holds bytes already
// read from the socket, which are parsed before anything new is received.
std::unique_ptr<WebSocket> NewWebSocketConn(int fd, std::string leftover) {
  return std::make_unique<WebSocketConn>(fd, std::move(leftover));
}

}  // namespace kelvra::http
