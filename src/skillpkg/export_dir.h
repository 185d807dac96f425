// Exporting a skill into a folder on disk: <dir>/<slug>/SKILL.md and its
// sidecar, only below the folders the caller allows, never through a symbolic
// link and never over a file that is already there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "skillpkg/package.h"

namespace kelvra::skillpkg {

inline constexpr std::string_view kOutsideExportRoots =
    "pasta de exportação fora dos diretórios do projeto e de ~/.kelvra/exports";

// Writes <dir>/<slug>/SKILL.md and its sidecar (0644) and answers that folder
// with its links resolved. dir must be absolute and, resolved, lie within one
// of `roots` (Invalid, kOutsideExportRoots otherwise); folders it lacks are
// made 0755. Every folder is opened without following links, so a link in
// the way, even one swapped in after the check, refuses the export (Invalid).
// A SKILL.md or sidecar already there is never written over (Conflict, nothing
// written).
Result<std::string> WriteDir(std::string_view dir, const std::vector<std::string>& roots, std::string_view slug,
                             const Package& pkg, const Sidecar& sc);

}  // namespace kelvra::skillpkg
