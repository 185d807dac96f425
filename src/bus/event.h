// An event of the system: a dotted type ("session.started") and its payload.
#pragma once

#include <mutex>
#include <string>

#include "core/json.h"

namespace kelvra::bus {

struct Event {
  std::string Type;
  Json Payload;

  // The stream form: {"type":...,"payload":...} and a newline. Encoded once,
  // however many subscribers send it.
  const std::string& Line() const;

 private:
  mutable std::once_flag line_once_;
  mutable std::string line_;
};

}  // namespace kelvra::bus
