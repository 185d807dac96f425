// WebSocket frames as a peer sends them: the header parser on its own, the
// size check, and a whole connection reading the bytes over a socket pair.
#include "http/ws_frame.h"

#include <sys/socket.h>
#include <unistd.h>

#include "entries.h"
#include "http/websocket_conn.h"

namespace kelvra::fuzz {
namespace {

uint8_t Byte(std::string_view s, size_t i) { return i < s.size() ? static_cast<uint8_t>(s[i]) : 0; }

uint64_t Word(std::string_view s, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | Byte(s, at + i);
  return v;
}

std::string CheckHeader(std::string_view data) {
  // Bytes the header needs before the masking key: 2, or 4 / 10 for the long lengths.
  const uint8_t len7 = Byte(data, 1) & 0x7f;
  const size_t base = len7 == 127 ? 10 : len7 == 126 ? 4 : 2;
  for (size_t n = 0; n <= std::min(data.size(), base); ++n) {
    auto h = http::ParseFrameHeader(data.substr(0, n));
    if ((n < base) != !h) return "ParseFrameHeader decidiu mal se o cabeçalho estava completo";
  }
  auto h = http::ParseFrameHeader(data);
  if (!h) return "";
  if (h->header_size != base + (h->masked ? 4 : 0)) return "tamanho do cabeçalho errado";
  if (h->opcode > 15 || h->rsv > 7) return "campos fora da largura";
  if (len7 < 126 && h->length != len7) return "comprimento curto lido errado";
  if (len7 == 126 && h->length != ((uint64_t{Byte(data, 2)} << 8) | Byte(data, 3)))
    return "comprimento de 16 bits lido errado";
  if (len7 == 127 && h->length != Word(data, 2)) return "comprimento de 64 bits lido errado";
  return "";
}

std::string CheckFits(uint64_t length, size_t held, size_t limit) {
  bool fits = http::FrameFits(length, held, limit);
  bool want = held <= limit && static_cast<unsigned __int128>(held) + length <= limit;
  return fits == want ? "" : "FrameFits errou para length=" + std::to_string(length);
}

// Reads every message a peer's bytes make; `leftover` is what the HTTP
// transport had already read past the handshake.
std::string ReadConnection(std::string_view leftover, std::string_view wire, size_t limit) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return "";
  // More than the socket buffer would block this thread before any read.
  if (wire.size() > (64u << 10)) return "";
  for (size_t off = 0; off < wire.size();) {
    ssize_t n = write(fds[1], wire.data() + off, wire.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);
  std::string why;
  {
    auto ws = http::NewWebSocketConn(fds[0], std::string(leftover));
    ws->SetReadLimit(limit);
    ws->SetWriteTimeoutMs(1);  // nobody reads our pongs and closes
    for (int i = 0; i < 100000 && why.empty(); ++i) {
      auto msg = ws->Read();
      if (!msg) break;
      if (msg->data.size() > limit) why = "mensagem acima do limite de leitura foi entregue";
    }
  }
  close(fds[1]);
  return why;
}

}  // namespace

// Byte 0 picks the read limit (0xff: the connection's default), byte 1 how much of the rest arrived with the
// handshake; the rest is the peer's bytes.
std::string WsFrame(std::string_view input) {
  if (input.size() < 2) return "";
  const size_t limit = Byte(input, 0) == 0xff ? size_t{32} << 20 : size_t{Byte(input, 0)} << 4;
  std::string_view wire = input.substr(2);
  if (auto why = CheckHeader(wire); !why.empty()) return why;
  if (auto h = http::ParseFrameHeader(wire)) {
    for (size_t held : {size_t{0}, wire.size(), limit, limit + 1})
      if (auto why = CheckFits(h->length, held, limit); !why.empty()) return why;
    if (auto why = CheckFits(Word(wire, 0), static_cast<size_t>(Word(wire, 8)), static_cast<size_t>(Word(wire, 16)));
        !why.empty())
      return why;
  }
  size_t split = std::min<size_t>(Byte(input, 1), wire.size());
  return ReadConnection(wire.substr(0, split), wire.substr(split), limit);
}

}  // namespace kelvra::fuzz
