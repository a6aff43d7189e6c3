/*
 * Writes each renderer log line to the program's log file under the VRX_Renderer channel, keeping
 * its level.
 */
#include "browser/host/browser_process_handler.h"
#include "core/log/log_file.h"

namespace vrx {
namespace browser {

void WriteRendererLogLine(int32_t level, const qel::basic_string& text) {
    const qel::basic_string channel("VRX_Renderer");
    LogFileWriter::Instance()->WriteLine(static_cast<LogLevel>(level), channel, text);
}

}  // namespace browser
}  // namespace vrx
