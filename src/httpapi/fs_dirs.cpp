// Directory browser behind the front end's directory picker, confined to the
// user's home directory (resolved, so links cannot lead out of it).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/fs.h"
#include "httpapi/routes.h"

namespace kelvra::httpapi {
namespace {

void HandleFsDirs(const Deps&, Request& req, ResponseWriter& w) {
  std::string home;
  if (const char* kh = std::getenv("KELVRA_HOME"); kh && *kh)
    home = kh;
  else
    home = fs::UserHomeDir();
  if (home.empty()) {
    WriteErr(w, 500, "home do usuário indisponível");
    return;
  }
  home = fs::ResolvePath(home);

  std::string raw = req.Query("path");
  std::string path = home;
  if (!raw.empty()) {
    // Only a path whose real location is known can be checked against home:
    // one that cannot be resolved is refused, unless it is plainly a missing
    // entry of a folder inside home.
    auto real = fs::RealPath(raw);
    if (!real) {
      const int why = errno;
      auto parent = fs::RealPath(fs::ParentDir(fs::CleanPath(raw)));
      if (parent && fs::IsWithin(*parent, home) && why == ENOENT) return WriteErr(w, 404, "diretório não encontrado");
      return WriteErr(w, 403, "caminho fora do diretório home");
    }
    path = *real;
  }
  if (!fs::IsWithin(path, home)) {
    WriteErr(w, 403, "caminho fora do diretório home");
    return;
  }

  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT)
      WriteErr(w, 404, "diretório não encontrado");
    else
      WriteErr(w, 500, "stat " + path + ": " + fs::ErrnoText(errno));
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    WriteErr(w, 400, "caminho não é um diretório");
    return;
  }

  DIR* d = opendir(path.c_str());
  if (!d) {
    WriteErr(w, 500, "open " + path + ": " + fs::ErrnoText(errno));
    return;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    std::string full = fs::JoinPath(path, name);
    struct stat es;
    // stat follows links: a link to a directory is kept, a broken one dropped.
    if (stat(full.c_str(), &es) != 0 || !S_ISDIR(es.st_mode)) continue;
    entries.emplace_back(std::move(name), std::move(full));
  }
  closedir(d);
  std::sort(entries.begin(), entries.end());

  std::string parent;
  if (path != home) {
    std::string p = fs::ParentDir(path);
    if (fs::IsWithin(p, home)) parent = p;
  }
  Json list = Json::array();
  for (auto& [name, full] : entries) list.push_back(Json{{"name", name}, {"path", full}});
  Json out = Json::object();
  out["path"] = path;
  out["parent"] = parent;
  out["home"] = home;
  out["entries"] = std::move(list);
  WriteJSON(w, 200, out);
}

}  // namespace

void RegisterFsRoutes(Router& r, const Deps& d) { r.Handle("GET /api/fs/dirs", Bind(d, HandleFsDirs)); }

}  // namespace kelvra::httpapi
