/*
 * Keeps one token across starts by reading it back from the data directory, and restricts the
 * permissions of that directory and its databases. A token file that is missing, unreadable or
 * malformed leads to a new token; failing to write that one is an error.
 */
#include "main/install_token.h"

#include <sys/stat.h>

#include <cctype>

#include "core/fs.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/uuid.h"

namespace kelvra::main {
namespace {

bool IsToken(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string NewToken() {
  unsigned char bytes[32];
  RandomBytes(bytes, sizeof bytes);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace

Result<std::string> LoadOrCreateInstallToken(const std::string& data_dir) {
  const std::string path = fs::JoinPath(data_dir, kTokenFile);
  if (auto text = fs::ReadFile(path)) {
    // t views the buffer of text, so the accepted token is copied on return. The trimming below
    // removes the newline the file is written with.
    std::string_view t = *text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.remove_suffix(1);
    if (IsToken(t)) {
      ::chmod(path.c_str(), 0600);
      return std::string(t);
    }
    LogLine("auth: o arquivo do token é inválido; um novo token foi criado");
  }
  std::string token = NewToken();
  if (auto st = fs::WriteFileAtomic(path, token + "\n", 0600); !st) return Fail(st.error());
  return token;
}

Status MakeDataPrivate(const std::string& data_dir) {
  if (::chmod(data_dir.c_str(), 0700) != 0) return Fail("chmod " + data_dir + ": " + fs::ErrnoText(errno));
  for (const char* name : {"kelvra.db", "kelvra.db-wal", "kelvra.db-shm", "kelvra-index.db", "kelvra-index.db-wal",
                           "kelvra-index.db-shm"}) {
    // ENOENT is accepted because SQLite creates the -wal and -shm files only when it needs them;
    // any other failure stops the loop at that file.
    std::string path = fs::JoinPath(data_dir, name);
    if (::chmod(path.c_str(), 0600) != 0 && errno != ENOENT) return Fail("chmod " + path + ": " + fs::ErrnoText(errno));
  }
  return Ok();
}

}  // namespace kelvra::main
