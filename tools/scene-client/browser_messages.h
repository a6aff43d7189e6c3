// The scene client's view of the browser protocol: it reads every browser-protocol text the host
// sends with the client side of the protocol's codec and describes it on one line, so that a
// person (or a test) can watch the host's page events; and it notes the service messages the
// client sends that expect an answer the codec must match (GetHostZoom).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/log/log.h"

namespace vrx {
namespace browser {
class MessageSerializer;
}  // namespace browser
}  // namespace vrx

namespace scene_client {

struct DecodedBrowserMessage {
    // The protocol's name of the message when it reached its handler, else empty.
    std::string name;
    // "browser <Name> member=value ..." for the message, then "browser-log <LEVEL> <text>" for
    // every line the reader logged (a dropped message, an unknown code, an unmatched answer).
    std::vector<std::string> lines;
};

class BrowserMessagePrinter {
public:
    BrowserMessagePrinter();
    ~BrowserMessagePrinter();
    BrowserMessagePrinter(const BrowserMessagePrinter&) = delete;
    BrowserMessagePrinter& operator=(const BrowserMessagePrinter&) = delete;

    // Reads one text the host sent (the "msg" of a scene user message).
    DecodedBrowserMessage Decode(const std::string& text);

    // Called with every service message the client sends: a GetHostZoom with a "guid" becomes a
    // pending request, so that its answer (OnGetHostZoom) is printed.
    void NoteSent(const std::string& text);

private:
    static void Sink(void* userData, LogLevel level, const char* channel, const char* text);

    std::unique_ptr<vrx::browser::MessageSerializer> codec_;
    DecodedBrowserMessage* current_ = nullptr;
    std::vector<std::string> logged_;
};

}  // namespace scene_client
