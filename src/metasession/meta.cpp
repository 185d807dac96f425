#include "metasession/meta.h"

namespace kelvra::metasession {

bool IsKelvraMeta(std::string_view text) {
  std::string_view head = text.substr(0, 1000);
  return head.find(kDistillOpening) != std::string_view::npos ||
         head.find(kClusterOpening) != std::string_view::npos;
}

}  // namespace kelvra::metasession
