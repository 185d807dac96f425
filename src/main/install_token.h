// The install token: a random secret kept in the data directory that every
// browser and API client must present, so no other page or user of the
// machine can drive the server.
#pragma once

#include <string>

#include "core/error.h"

namespace kelvra::main {

inline constexpr const char* kTokenFile = "auth-token";

// The token of <data_dir>/auth-token: read when it holds one (64 hex
// characters), else made anew from 32 random bytes and written with mode 0600.
Result<std::string> LoadOrCreateInstallToken(const std::string& data_dir);

// Makes the data directory and the files in it private to their owner
// (directory 0700, database and token 0600), also for installs made before.
Status MakeDataPrivate(const std::string& data_dir);

}  // namespace kelvra::main
