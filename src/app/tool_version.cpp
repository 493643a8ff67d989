/*
 * Formats the build's version macros as text: the window's form always has four numbers, while the
 * command-line form drops a fourth number of zero.
 */
#include "app/tool_version.h"

#include <cstdio>

namespace txisp::app {

std::string ToolVersionText() {
    char text[64];
    std::snprintf(text, sizeof text, "Version %d.%d.%d.%d", TXISP_VERSION_MAJOR,
                  TXISP_VERSION_MINOR, TXISP_VERSION_PATCH, TXISP_VERSION_TWEAK);
    return text;
}

std::string ToolVersionNumber() {
    char text[64];
    if (TXISP_VERSION_TWEAK == 0) {
        std::snprintf(text, sizeof text, "%d.%d.%d", TXISP_VERSION_MAJOR, TXISP_VERSION_MINOR,
                      TXISP_VERSION_PATCH);
    } else {
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", TXISP_VERSION_MAJOR, TXISP_VERSION_MINOR,
                      TXISP_VERSION_PATCH, TXISP_VERSION_TWEAK);
    }
    return text;
}

}  // namespace txisp::app
