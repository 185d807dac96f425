/*
 * Builds and walks the chain of causes behind an error.
 */
#include "core/error.h"

namespace kelvra {

std::string Error::Text() const {
  std::string out = message_;
  for (const Error* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
    // Empty messages add no separator: "a", "" and "b" give "a: b".
    if (!out.empty() && !c->message_.empty()) out += ": ";
    out += c->message_;
  }
  return out;
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

Error Wrap(std::string message, Error cause) {
  // The wrapper's own kind stays None; Is still finds the cause's kind further down the chain.
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error NoRowsError() { return Error(std::string(kNoRowsText), ErrorKind::NoRows); }

}  // namespace kelvra
