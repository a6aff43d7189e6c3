#pragma once

// What the host adds to one crash report. A fresh record is built on the crashing thread for each
// report, handed to the handler's callback, read by the report writer and destroyed afterwards.

#include "core/qel/map.h"
#include "core/qel/string.h"
#include "core/qel/vector.h"

namespace vrx {
namespace scene {

struct CrashReportParameters {
    // The "<Application>" line of the report and the reporter's "-product" value.
    qel::basic_string applicationName{"Unknown"};
    // The build-number tag of the report and the comment stream of the minidump.
    qel::basic_string buildNumber{"0.0.0"};
    // File paths handed to the reporter, each as "-attachment", after the minidump.
    qel::vector<qel::basic_string> attachments;
    // Named extra sections, written in key order.
    qel::map<qel::basic_string, qel::basic_string> sections;
};

}  // namespace scene
}  // namespace vrx
