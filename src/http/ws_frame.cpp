/*
 * Decodes a frame header from a byte buffer by reading the two fixed bytes first and then, if they
 * call for it, a 16-bit or 64-bit big-endian length.
 */
#include "http/ws_frame.h"

namespace kelvra::http {

std::optional<FrameHeader> ParseFrameHeader(std::string_view data) {
  if (data.size() < 2) return std::nullopt;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
  FrameHeader h;
  h.fin = byte(0) & 0x80;
  h.rsv = (byte(0) >> 4) & 0x07;
  h.opcode = byte(0) & 0x0f;
  h.masked = byte(1) & 0x80;
  h.length = byte(1) & 0x7f;
  size_t size = 2;
  if (h.length == 126) {
    if (data.size() < 4) return std::nullopt;
    // Big-endian: bytes 0x01 0x2C give 1 * 256 + 44 = 300.
    h.length = (uint64_t{byte(2)} << 8) | byte(3);
    size = 4;
  } else if (h.length == 127) {
    if (data.size() < 10) return std::nullopt;
    h.length = 0;
    for (size_t i = 0; i < 8; ++i) h.length = (h.length << 8) | byte(2 + i);
    size = 10;
  }
  // The masking key is counted but not waited for, so data may still be shorter than header_size
  // when a header is returned.
  h.header_size = size + (h.masked ? 4 : 0);
  return h;
}

}  // namespace kelvra::http
