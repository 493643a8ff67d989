#pragma once

// txisp store migrate: creates or updates the database schema txisp owns
// (docs/store.md), run with the schema owner's role.

#include <string>

#include "cli/exit_codes.h"
#include "cli/reporter.h"

namespace txisp::cli {

struct MigrateRequest {
    std::string Store;
    bool Json = false;
};

// Exit 0 when the schema is this txisp's version (made so, or already);
// 6 when the database cannot be reached, refuses the change or has a newer
// schema.
ExitCode RunMigrate(const MigrateRequest& request, Reporter& reporter);

}  // namespace txisp::cli
