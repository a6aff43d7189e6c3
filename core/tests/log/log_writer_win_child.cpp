// A short run of the program log: sets up the log file (in the folder given as the argument, or
// in the default folder for the argument "-"), writes a few records and exits normally.

#include <cstring>

#include "core/log/log.h"
#include "core/log/log_file.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    qel::basic_string cachePath(strcmp(argv[1], "-") == 0 ? "" : argv[1]);
    LogFileWriter::Instance()->InitLogFile(cachePath);
    VRX_LOG(INFO, "VRX_Browser", "child line %d of %s", 1, "run");
    VRX_LOG(DEBUG, "VRX_Browser", "not in the file");
    VRX_LOG(WARNING, "VRX_Scene", "title 'a\r\nb'");
    VRX_LOG(ERROR, nullptr, "no channel");
    LogFileWriter::Instance()->WriteLine(LogLevel::INFO, qel::basic_string("VRX_Renderer"),
                                         qel::basic_string("renderer\nline"));
    return 0;
}
