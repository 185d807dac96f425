/*
 * Checks how command-line arguments become a Flags value and an outcome of run, help or error, and
 * what the usage text shows. A table drives the parser through one or two dashes, values given
 * after a space or an equals sign, and booleans with and without a value. Field values are
 * compared for outcomes of Run alone.
 */
#include "main/flags.h"

#include <gtest/gtest.h>

using namespace kelvra::main;

TEST(Flags, Forms) {
  struct Case {
    std::vector<std::string> args;
    ParseOutcome::Kind kind;
    std::string addr;
    int port;
    bool no_open;
    bool version;
  };
  // The address and the port are separate results: --port 9000 leaves addr at its default and sets
  // port, where 0 means that none was given.
  const Case cases[] = {
      {{}, ParseOutcome::Run, "127.0.0.1:7717", 0, false, false},
      {{"-addr", "[::1]:1"}, ParseOutcome::Run, "[::1]:1", 0, false, false},
      {{"--addr=:9"}, ParseOutcome::Run, ":9", 0, false, false},
      {{"--port", "9000", "-no-open"}, ParseOutcome::Run, "127.0.0.1:7717", 9000, true, false},
      {{"-port=9000", "--no-open=false"}, ParseOutcome::Run, "127.0.0.1:7717", 9000, false, false},
      {{"--version"}, ParseOutcome::Run, "127.0.0.1:7717", 0, false, true},
      {{"-h"}, ParseOutcome::Help, "", 0, false, false},
      {{"--help"}, ParseOutcome::Help, "", 0, false, false},
      {{"--bogus"}, ParseOutcome::Error, "", 0, false, false},
      {{"--port", "abc"}, ParseOutcome::Error, "", 0, false, false},
      {{"--port"}, ParseOutcome::Error, "", 0, false, false},
      {{"--no-open=maybe"}, ParseOutcome::Error, "", 0, false, false},
  };
  for (const auto& c : cases) {
    // A fresh Flags for each row keeps one row's values from passing as the next row's defaults.
    Flags f;
    auto r = ParseFlags(c.args, f);
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    ASSERT_EQ(r.kind, c.kind) << label;
    if (c.kind != ParseOutcome::Run) continue;
    EXPECT_EQ(f.addr, c.addr) << label;
    EXPECT_EQ(f.port, c.port) << label;
    EXPECT_EQ(f.no_open, c.no_open) << label;
    EXPECT_EQ(f.version, c.version) << label;
  }
  Flags f;
  // The message names the flag with a single dash even though it was typed with two.
  EXPECT_EQ(ParseFlags({"--bogus"}, f).message, "flag fornecida mas não definida: -bogus");
}

TEST(Flags, UsageNamesEveryFlagWithDefault) {
  Flags d;
  // The usage prints the value held in the Flags passed in, so a known data path makes the text
  // predictable.
  d.data = "/home/u/.kelvra";
  std::string u = Usage(d);
  for (const char* want : {"-addr", "endereço de escuta", "127.0.0.1:7717", "-data", "/home/u/.kelvra", "-port",
                           "porta (atalho; sobrepõe a porta de --addr)", "-no-open",
                           "não abrir o navegador automaticamente", "-version", "imprime a versão e sai"})
    EXPECT_NE(u.find(want), std::string::npos) << want;
}
