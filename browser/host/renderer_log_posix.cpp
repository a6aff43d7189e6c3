#include "browser/host/browser_process_handler.h"

namespace vrx {
namespace browser {

// The host build has no program log file, so a renderer's lines have nowhere to go.
void WriteRendererLogLine(int32_t level, const qel::basic_string& text) {}

}  // namespace browser
}  // namespace vrx
