// Deleting a launched or imported session once it no longer runs.
#pragma once

#include <string>

#include "core/error.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::bus {
class Bus;
}
namespace kelvra::workspace {
class Manager;
}

namespace kelvra::sessions {

class Manager;

// Deletes the session with its transcript and kept output, and its scratch
// workspace when it was a free session; publishes session.deleted. A session
// whose program still runs fails with kind Conflict; an unknown id with NoRows.
Status DeleteSession(store::Store& st, bus::Bus* bus, Manager& terminals, const workspace::Manager& ws,
                     const std::string& id);

}  // namespace kelvra::sessions
