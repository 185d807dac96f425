// The header of one WebSocket frame (RFC 6455), read from the bytes a peer
// sent: kept apart from the socket so it can be checked on any input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvra::http {

struct FrameHeader {
  bool fin = false;
  uint8_t rsv = 0;  // the three reserved bits; we negotiate no extension
  uint8_t opcode = 0;
  bool masked = false;
  uint64_t length = 0;     // payload bytes as the peer announced them
  size_t header_size = 0;  // bytes before the payload, masking key included
};

// The header at the start of `data`, or nullopt while more bytes are needed.
std::optional<FrameHeader> ParseFrameHeader(std::string_view data);

// Whether a frame of `length` payload bytes fits when `held` bytes of its
// message are already buffered and messages may hold `limit` bytes; never
// overflows, whatever length the peer claims.
inline bool FrameFits(uint64_t length, size_t held, size_t limit) { return held <= limit && length <= limit - held; }

}  // namespace kelvra::http
