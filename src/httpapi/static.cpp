// The front end: files of the embedded dist tree, index.html for every
// client-side route, and a plain 404 for API and MCP paths.
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "httpapi/embedded.h"
#include "httpapi/routes.h"

// The array is declared without a length, so its end is known only from the count below. C linkage
// keeps both names unmangled, to match the definitions at link time.
extern "C" const kelvra::httpapi::EmbeddedFile kelvra_assets[];
extern "C" const unsigned long long kelvra_assets_count;

namespace kelvra::httpapi {
namespace {

// Built on the first call and then shared; C++ makes the initialisation of a local static
// thread-safe. Keys and values point into the embedded array, which lives as long as the process,
// so nothing is copied. If a name occurred twice, emplace would keep the first.
const std::unordered_map<std::string_view, const EmbeddedFile*>& Index() {
  static const auto idx = [] {
    std::unordered_map<std::string_view, const EmbeddedFile*> m;
    for (unsigned long long i = 0; i < kelvra_assets_count; ++i) m.emplace(kelvra_assets[i].name, &kelvra_assets[i]);
    return m;
  }();
  return idx;
}

std::string_view ContentType(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
  };
  // The size test must come first: for a name shorter than the extension the subtraction would
  // wrap and substr would throw. Matching is by suffix and case-sensitive: "app.js.map" is JSON by
  // ".map", and "x.PNG" falls through to octet-stream.
  for (auto& [ext, type] : types)
    if (name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext) return type;
  return "application/octet-stream";
}

const EmbeddedFile* FindEmbedded(std::string_view name) {
  auto& idx = Index();
  auto it = idx.find(name);
  return it == idx.end() ? nullptr : it->second;
}

void HandleStatic(const Deps&, Request& req, ResponseWriter& w) {
  std::string_view path = req.path;
  // This handler receives what no other route took. Without this test a mistyped API path would
  // answer 200 with the page's HTML, which a client would then try to read as JSON.
  if (path.rfind("/api/", 0) == 0 || path.rfind("/mcp", 0) == 0) {
    WritePlainNotFound(w);
    return;
  }
  std::string_view name = path;
  // Embedded names have no leading slash: "/assets/app.js" is looked up as "assets/app.js", and
  // "/" becomes empty and goes straight to the page.
  if (!name.empty() && name[0] == '/') name.remove_prefix(1);
  const EmbeddedFile* f = name.empty() ? nullptr : FindEmbedded(name);
  // The name is replaced along with the file because both headers below depend on it. A missing
  // "/assets/old.js" thus answers index.html as text/html with no-cache; under its own name the
  // page would be cached for a year as a script.
  if (!f) {
    // Client-side routes (and directories) get the application itself.
    name = "index.html";
    f = FindEmbedded(name);
  }
  // Reached only when the embedded tree has no index.html either.
  if (!f) {
    WritePlainNotFound(w);
    return;
  }
  w.SetHeader("Content-Type", ContentType(name));
  // Hashed asset names never change content; the page itself is revalidated.
  w.SetHeader("Cache-Control", name.rfind("assets/", 0) == 0 ? "public, max-age=31536000, immutable" : "no-cache");
  w.WriteHeader(200);
  // The length is passed explicitly, so zero bytes inside images and fonts do not cut the body
  // short.
  w.Write(std::string_view(reinterpret_cast<const char*>(f->data), f->size));
}

}  // namespace

void RegisterStaticRoutes(Router& r, const Deps& d) { r.Handle("/", Bind(d, HandleStatic)); }

}  // namespace kelvra::httpapi
