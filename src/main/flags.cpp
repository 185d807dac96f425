/*
 * Parses the command line by hand into Flags and builds the help text. ParseFlags writes straight
 * into the caller's Flags, so values set beforehand act as defaults, and fields read before an
 * error or a help request stay changed.
 */
#include "main/flags.h"

#include <fmt/core.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/fs.h"

namespace kelvra::main {

std::string DefaultDataDir() {
  std::string home = fs::UserHomeDir();
  if (home.empty()) return ".kelvra";
  return fs::JoinPath(home, ".kelvra");
}

namespace {

bool ParseBool(const std::string& v, bool& out) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True")
    out = true;
  else if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False")
    out = false;
  else
    return false;
  return true;
}

bool ParseInt(const std::string& v, int& out) {
  // strtoll reads an empty string as 0 with end on the terminator, so it has to be refused first.
  if (v.empty()) return false;
  // strtoll sets errno on overflow but never clears it, so an older error would otherwise reject a
  // good number.
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(v.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || n < INT_MIN || n > INT_MAX) return false;
  out = static_cast<int>(n);
  return true;
}

}  // namespace

ParseOutcome ParseFlags(const std::vector<std::string>& args, Flags& f) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // first non-flag argument ends the flags
    if (a == "--") break;
    // One or two dashes are equivalent: -port=80 and --port=80 both give "port=80", split below
    // into port and 80. A third dash leaves a name starting with '-', which is refused.
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return {ParseOutcome::Error, "sintaxe de flag inválida: " + a};
    std::string value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "h" || name == "help") return {ParseOutcome::Help, ""};
    bool* boolean = name == "no-open" ? &f.no_open : name == "version" ? &f.version : nullptr;
    // A boolean takes a value only after '=': in "-no-open false" the flag becomes true and
    // "false" ends the parsing as the first non-flag argument.
    if (boolean) {
      if (has_value && !ParseBool(value, *boolean))
        return {ParseOutcome::Error,
                fmt::format("valor inválido \"{}\" para a flag -{}: erro de sintaxe", value, name)};
      if (!has_value) *boolean = true;
      continue;
    }
    if (name != "addr" && name != "data" && name != "port")
      return {ParseOutcome::Error, "flag fornecida mas não definida: -" + name};
    // The next argument is taken whatever it looks like, so "-addr -port" sets addr to "-port".
    if (!has_value) {
      if (i + 1 >= args.size()) return {ParseOutcome::Error, "a flag precisa de um argumento: -" + name};
      value = args[++i];
    }
    if (name == "addr")
      f.addr = value;
    else if (name == "data")
      f.data = value;
    else if (!ParseInt(value, f.port))
      return {ParseOutcome::Error, fmt::format("valor inválido \"{}\" para a flag -{}: erro de sintaxe", value, name)};
  }
  return {};
}

// Prints the values of d as the defaults, so it needs a Flags that parsing has not touched.
std::string Usage(const Flags& d) {
  std::string u = "Uso de kelvra:\n";
  u += fmt::format("  -addr string\n    \tendereço de escuta (padrão \"{}\")\n", d.addr);
  u += fmt::format("  -data string\n    \tdiretório de dados (~/.kelvra) (padrão \"{}\")\n", d.data);
  u += fmt::format("  -no-open\n    \tnão abrir o navegador automaticamente (padrão {})\n", d.no_open);
  u += fmt::format("  -port int\n    \tporta (atalho; sobrepõe a porta de --addr) (padrão {})\n", d.port);
  u += fmt::format("  -version\n    \timprime a versão e sai (padrão {})\n", d.version);
  return u;
}

}  // namespace kelvra::main
