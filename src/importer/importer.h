// Copies the sessions an agent CLI stored on its own into our store, as
// "observed" sessions with their transcripts, and keeps them current: a pass
// opens only the source files that changed since the last one, imports the
// sessions it has not seen and appends what the ones it has gained.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvra::adapter {
class Adapter;
struct TranscriptEvent;
}  // namespace kelvra::adapter
namespace kelvra::bus {
class Bus;
}
namespace kelvra::store {
class Store;
struct TranscriptEvent;
}  // namespace kelvra::store

namespace kelvra::importer {

// What one adapter's import did.
struct AdapterReport {
  int64_t Imported = 0;  // sessions new to the store
  int64_t Updated = 0;   // sessions already held that gained events
  std::string Error;     // why the import of this adapter stopped early; "" when it did not
  // Sessions whose files could not be read whole (a file too large, a link,
  // a line over the cap), one line each in the user's words; the import
  // went on with the rest.
  std::vector<std::string> Notes;
};

// An adapter's transcript event as the store keeps it.
store::TranscriptEvent ToStoreEvent(adapter::TranscriptEvent&& e);

class Importer {
 public:
  Importer(store::Store* st, bus::Bus* bus);
  // Not safe to run twice at once for one store: passes run one at a time.
  AdapterReport Import(const adapter::Adapter& a, std::stop_token stop = {});

 private:
  store::Store* store_;
  bus::Bus* bus_;
};

}  // namespace kelvra::importer
