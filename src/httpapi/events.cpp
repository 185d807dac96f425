// GET /api/events: every bus event, live, as one text message per event.
#include <limits>
#include <thread>

#include "bus/bus.h"
#include "core/guarded.h"
#include "http/ws.h"
#include "httpapi/routes.h"

namespace kelvra::httpapi {
namespace {

void HandleEvents(const Deps& d, Request& req, ResponseWriter& w) {
  if (!d.bus) return WriteErr(w, 503, "barramento de eventos indisponível");
  auto ws = Upgrade(req, w);
  if (!ws) return;
  // No write deadline: a browser that stops reading keeps its stream for as
  // long as it stays connected; its bounded queue drops what does not fit.
  ws->SetWriteTimeoutMs(std::numeric_limits<int>::max());
  // The browser sends nothing we use: a large message only closes the stream.
  ws->SetReadLimit(64 * 1024);
  bus::Subscription sub = d.bus->Subscribe();
  // The browser sends nothing we use; its reads only tell us when it is gone,
  // and ending the subscription then wakes the writing loop below.
  std::jthread reader([&] {
    Guarded("events", [&] {
      while (ws->Read()) {
      }
    });
    sub.Cancel();
  });
  while (bus::EventPtr ev = sub.Next())
    if (!ws->WriteText(ev->Line())) break;
  sub.Cancel();
  ws->Close();
  reader.join();
}

}  // namespace

void RegisterEventRoutes(Router& r, const Deps& d) { r.Handle("GET /api/events", Bind(d, HandleEvents)); }

}  // namespace kelvra::httpapi
