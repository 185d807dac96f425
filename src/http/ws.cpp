/*
 * Turns an HTTP request into a WebSocket. Upgrade runs its checks in a fixed order, and the first
 * that fails writes a plain-text error and ends with nullptr, so a caller must not answer a
 * refused request again. Once the checks have passed, the 101 answer is built as raw text, the
 * response writer is marked as hijacked, and the request's hooks take the connection over with
 * that text.
 */
#include "http/ws.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "core/text.h"
#include "http/origin.h"

namespace kelvra::http {
namespace {

// True when a comma-separated header value holds the token (case-insensitive).
bool HasToken(std::string_view value, std::string_view token) {
  size_t i = 0;
  // `<=` lets a value of length 0 or a trailing comma yield one last empty token; j is capped at
  // the size, so i ends past it and the loop stops. In "keep-alive, Upgrade" the comma is at 10,
  // the next token starts at 11 and is trimmed to "Upgrade".
  while (i <= value.size()) {
    size_t j = value.find(',', i);
    if (j == std::string_view::npos) j = value.size();
    std::string_view t = value.substr(i, j - i);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    if (EqualFoldAscii(t, token)) return true;
    i = j + 1;
  }
  return false;
}

void Refuse(ResponseWriter& w, int status, std::string_view text) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  // Sent with each refusal, so that a client speaking another version learns which one is
  // accepted.
  w.SetHeader("Sec-Websocket-Version", "13");
  w.WriteHeader(status);
  w.Write(text);
  w.Write("\n");
}

std::string AcceptKey(std::string_view key) {
  std::string s(key);
  // The fixed GUID of RFC 6455 is appended to the key text exactly as received; the key is not
  // base64-decoded first.
  s += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
  // The 20 digest bytes become 28 base64 characters plus a terminating NUL, which n does not
  // count.
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

}  // namespace

std::unique_ptr<WebSocket> Upgrade(Request& req, ResponseWriter& w) {
  if (!HasToken(req.Header("Connection"), "upgrade")) {
    Refuse(w, 400,
           "websocket: o cliente não usa o protocolo websocket: falta o token 'upgrade' no cabeçalho 'Connection'");
    return nullptr;
  }
  if (!HasToken(req.Header("Upgrade"), "websocket")) {
    Refuse(w, 400,
           "websocket: o cliente não usa o protocolo websocket: falta o token 'websocket' no cabeçalho 'Upgrade'");
    return nullptr;
  }
  if (req.method != "GET") {
    Refuse(w, 405, "websocket: o método da requisição não é GET");
    return nullptr;
  }
  if (req.Header("Sec-WebSocket-Version") != "13") {
    Refuse(w, 400, "websocket: versão de protocolo websocket não suportada");
    return nullptr;
  }
  // Browsers send Origin with a WebSocket handshake; a client that sends none skips this
  // comparison.
  if (req.HasHeader("Origin")) {
    // Only a page of the server the handshake was sent to: another port of
    // this machine is another site.
    auto own = OwnOriginOfHost(req.Header("Host"));
    // A Host from which no origin can be derived is refused like a foreign one.
    if (!own || !IsOwnOrigin(req.Header("Origin"), *own)) {
      Refuse(w, 403, "websocket: origem não permitida");
      return nullptr;
    }
  }
  std::string key = req.Header("Sec-WebSocket-Key");
  if (key.empty()) {
    Refuse(w, 400, "websocket: falta o cabeçalho 'Sec-WebSocket-Key'");
    return nullptr;
  }
  // Tested before MarkHijacked, while an ordinary error answer can still be written through w.
  if (!req.hooks) {
    Refuse(w, 500, "websocket: conexão indisponível");
    return nullptr;
  }
  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
      AcceptKey(key) + "\r\n\r\n";
  w.MarkHijacked();
  return req.hooks->TakeOverAsWebSocket(answer);
}

}  // namespace kelvra::http
