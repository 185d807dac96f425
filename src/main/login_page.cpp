/*
 * Writes a small HTML page that sends the browser on to a given address at once.
 */
#include "main/login_page.h"

#include <fmt/core.h>

#include "core/fs.h"

namespace kelvra::main {

Result<std::string> WriteLoginPage(const std::string& data_dir, const std::string& address) {
  // The address holds only [0-9a-z:/.?=[\]]; nothing in it needs escaping in HTML.
  const std::string page = fmt::format(
      "<!doctype html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta http-equiv=\"refresh\" content=\"0; url={0}\">\n<title>Kelvra</title>\n</head>\n"
      "<body>\n<p><a href=\"{0}\">Abrir o Kelvra</a> (o link vale uma vez, por 60 segundos)</p>\n</body>\n</html>\n",
      address);
  const std::string path = fs::JoinPath(data_dir, kLoginPageFile);
  // Mode 0600 because the address main passes carries a login code; the atomic write replaces an
  // earlier page whole, so a browser never reads half of one.
  if (auto st = fs::WriteFileAtomic(path, page, 0600); !st) return Fail(st.error());
  return path;
}

}  // namespace kelvra::main
