/*
 * Passes the environment and clock straight to app::CreateHidBackend, adding nothing of its own.
 */
#include "cli/hid_backend_env.h"

namespace txisp::cli {

Result<app::HidBackendChoice> OpenHidBackend(const app::HidBackendEnv& env,
                                             platform::Clock& clock) {
    return app::CreateHidBackend(env, clock);
}

}  // namespace txisp::cli
