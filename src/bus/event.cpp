/*
 * Encodes an event under a once flag, then returns the same string to later callers.
 */
#include "bus/event.h"

namespace kelvra::bus {

const std::string& Event::Line() const {
  std::call_once(line_once_, [this] {
    Json j = Json::object();
    j["type"] = Type;
    j["payload"] = Payload;
    line_ = EncodeAnswer(j);
  });
  return line_;
}

}  // namespace kelvra::bus
