// The functions the fuzzers drive, shared with the unit test that replays
// every saved input. Each takes raw bytes, runs them through one of the
// server's parsers and returns "" when every property it checks held, else
// what went wrong.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kelvra::fuzz {

using Entry = std::string (*)(std::string_view input);

// Request bodies: DecodeBody and DecodeStringMap.
std::string JsonBody(std::string_view input);
// WebSocket frames: the header parser and a whole connection reading them.
std::string WsFrame(std::string_view input);
// JSON-RPC messages posted to the MCP endpoint of a live session.
std::string McpRpc(std::string_view input);
// Each CLI's session files: discovery, transcripts and context use.
std::string Transcripts(std::string_view input);
// Values typed into the settings page.
std::string Settings(std::string_view input);

struct Target {
  std::string_view name;  // folder of its corpus and saved inputs
  Entry run;
};

std::span<const Target> Targets();
// nullptr when no target has that name.
const Target* FindTarget(std::string_view name);

}  // namespace kelvra::fuzz
