// The top of every thread we start: an exception that escapes it would end
// the whole process, so it is caught and logged here instead.
#pragma once

#include <exception>
#include <string_view>

#include "core/log.h"

namespace kelvra {

template <typename F>
void Guarded(std::string_view component, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    Logf("{}: exceção numa tarefa: {}", component, e.what());
  } catch (...) {
    Logf("{}: exceção desconhecida numa tarefa", component);
  }
}

}  // namespace kelvra
