/*
 * Turns browser messages into printable lines by having a MessageSerializer decode them and
 * printing from its callbacks. Decode points current_ at its result while ReadMessage runs, and
 * the callbacks set up in the constructor write there. Log records of the VRX_Browser channel are
 * gathered in logged_ by Sink, and Decode appends them after the callback lines. NoteSent looks at
 * outgoing texts and registers a callback for each host zoom request, so it has to see a request
 * before the reply is decoded.
 */
#include "tools/scene-client/browser_messages.h"

#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "browser/service/message_serializer.h"

namespace scene_client {

namespace {

using vrx::browser::BrowserClientCallbacks;
using vrx::browser::BrowserRequest;
using vrx::browser::BrowserResponse;
using vrx::browser::BrowserState;
using vrx::browser::Certificate;
using vrx::browser::CertificatePrincipal;
using vrx::browser::Cookie;
using vrx::browser::HeaderMap;
using vrx::browser::JSVariable;
using vrx::browser::JSVariableType;
using vrx::browser::MessageSerializer;

// Texts are quoted as JSON strings: '"', '\\' and control characters escaped, UTF-8 kept.
std::string Quote(const char* data, size_t size) {
    // The size is passed in, so a zero byte inside the text is printed as an escape and does not
    // end it.
    std::string out = "\"";
    for (size_t i = 0; i < size; ++i) {
        // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative, pass the test for
        // values below 0x20 and be escaped.
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Quote(const qel::basic_string& s) {
    return Quote(s.data(), s.size());
}

// The shortest text that reads back as the same double.
std::string Number(double d) {
    char text[40];
    // Digits are added until the text parses back to the same value: 1.25 fails as 1 and 1.2, then
    // passes at three digits. Fewest digits wins over plain notation, so 100 prints as 1e+02.
    // Seventeen digits are enough for any finite double. NaN equals nothing, so it runs through
    // all the rounds and keeps the last text.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, d);
        if (std::strtod(text, nullptr) == d) {
            break;
        }
    }
    return text;
}

std::string Bool(bool b) {
    return b ? "true" : "false";
}

// Declared ahead because arrays and their elements describe each other recursively.
std::string Describe(const JSVariable& v);

std::string Describe(const qel::vector<JSVariable>& values) {
    std::string out = "[";
    for (uint64_t i = 0; i < values.size(); ++i) {
        // The comma goes before each element but the first, so an empty list prints as [] and no
        // trailing comma has to be removed.
        out += (i > 0 ? "," : "") + Describe(values[i]);
    }
    return out + "]";
}

std::string Describe(const JSVariable& v) {
    switch (v.GetType()) {
        case JSVariableType::Null:
            return "null";
        case JSVariableType::Bool:
            return Bool(v.GetBool());
        case JSVariableType::Double:
            return Number(v.GetDouble());
        case JSVariableType::String:
            return Quote(v.StringRef());
        case JSVariableType::Function:
            // The cast makes the id print as a signed decimal.
            return "function:" + std::to_string(static_cast<int64_t>(v.GetFunctionId()));
        case JSVariableType::Array:
            // Nested arrays come back here through the element overload, so an array holding 1 and
            // an array with the string a prints as [1,["a"]].
            return Describe(v.ElementsRef());
    }
    // Reached only by a type value outside the cases above.
    return "?";
}

std::string Describe(const HeaderMap& headers) {
    std::string out = "{";
    // The map is walked by iterator, without an index, so a flag tells the first entry apart.
    // Entries appear in the map's own iteration order.
    bool first = true;
    for (const auto& entry : headers) {
        out += (first ? "" : ",") + Quote(entry.first) + ":" + Quote(entry.second);
        first = false;
    }
    return out + "}";
}

std::string Describe(const qel::vector<qel::basic_string>& strings) {
    std::string out = "[";
    for (uint64_t i = 0; i < strings.size(); ++i) {
        out += (i > 0 ? "," : "") + Quote(strings[i]);
    }
    return out + "]";
}

std::string Describe(const CertificatePrincipal& p) {
    // Labels are bare and separated by spaces, while texts are quoted, so a space or brace inside
    // a name cannot be taken for structure.
    return "{display_name=" + Quote(p.display_name) + " common_name=" + Quote(p.common_name) +
           " locality_name=" + Quote(p.locality_name) +
           " state_or_province_name=" + Quote(p.state_or_province_name) +
           " country_name=" + Quote(p.country_name) + " addresses=" + Describe(p.addresses) +
           " organization_names=" + Describe(p.organization_names) +
           " organization_unit_names=" + Describe(p.organization_unit_names) +
           " domain_components=" + Describe(p.domain_components) + "}";
}

std::string Describe(const Certificate& c) {
    // The data is a byte buffer with its own size, so it goes to Quote by pointer and length and
    // needs no terminator. Its line breaks are escaped, which keeps a certificate on one output
    // line.
    const char* pem = reinterpret_cast<const char*>(c.pem_encoded_data.data());
    return "{subject=" + Describe(c.subject) + " issuer=" + Describe(c.issuer) +
           " serial_number=" + Quote(c.serial_number) + " not_before=" + Number(c.not_before) +
           " not_after=" + Number(c.not_after) +
           " pem_encoded_data=" + Quote(pem, c.pem_encoded_data.size()) + "}";
}

std::string Describe(const BrowserResponse& r) {
    std::string out = "{status=" + std::to_string(r.status) +
                      " header_map=" + Describe(r.header_map) + " certificates=[";
    for (uint64_t i = 0; i < r.certificates.size(); ++i) {
        out += (i > 0 ? "," : "") + Describe(r.certificates[i]);
    }
    return out + "]}";
}

std::string Describe(const BrowserState& s) {
    return "{can_nav_back=" + Bool(s.can_nav_back) + " can_nav_forward=" + Bool(s.can_nav_forward) +
           " error=" + std::to_string(s.error) + " response=" + Describe(s.response) + "}";
}

std::string Describe(const Cookie& c) {
    // The labels expir and secureonly differ from the members they print, expires and secure.
    // Anything that compares the output depends on these spellings.
    return "{name=" + Quote(c.name) + " value=" + Quote(c.value) + " domain=" + Quote(c.domain) +
           " path=" + Quote(c.path) + " expir=" + Number(c.expires) +
           " secureonly=" + Bool(c.secure) + " httponly=" + Bool(c.httponly) + "}";
}

std::string Describe(const qel::vector<Cookie>& cookies) {
    std::string out = "[";
    for (uint64_t i = 0; i < cookies.size(); ++i) {
        out += (i > 0 ? "," : "") + Describe(cookies[i]);
    }
    return out + "]";
}

const char* LevelName(LogLevel level) {
    switch (level) {
        case kLogLevel_NOISE:
            return "NOISE";
        case kLogLevel_DEBUG:
            return "DEBUG";
        case kLogLevel_INFO:
            return "INFO";
        case kLogLevel_WARNING:
            return "WARNING";
        case kLogLevel_ERROR:
            return "ERROR";
        case kLogLevel_FATAL:
            return "FATAL";
    }
    return "?";
}

}  // namespace

BrowserMessagePrinter::BrowserMessagePrinter() {
    // Every slot prints its message; the printed line names the message by the protocol's name
    // and each member by its own.
    auto print = [this](const char* name, std::string members) {
        // The lambda holds this and reads current_ at call time, so one set of callbacks serves
        // every Decode. Outside Decode the pointer is null and the message is dropped. If one text
        // led to several callbacks, each would add a line and the last would set the name.
        if (current_ != nullptr) {
            current_->name = name;
            current_->lines.push_back("browser " + std::string(name) + members);
        }
    };
    BrowserClientCallbacks c;
    c.OnReady = [print]() { print("OnReady", ""); };
    c.onBrowserDisconnectReason = [print](uint32_t reason) {
        print("onBrowserDisconnectReason", " reason=" + std::to_string(reason));
    };
    c.OnCookiesCleared = [print]() { print("OnCookiesCleared", ""); };
    c.OnPermissionsCleared = [print]() { print("OnPermissionsCleared", ""); };
    c.OnPageLoadBegin = [print](qel::basic_string&& url) {
        print("OnPageLoadBegin", " new_url=" + Quote(url));
    };
    c.OnPageLoadCompleted = [print](qel::basic_string&& url, BrowserState&& state) {
        print("OnPageLoadCompleted",
              " new_url=" + Quote(url) + " browser_state=" + Describe(state));
    };
    c.OnDataPost = [print](qel::basic_string&& key, qel::basic_string&& data) {
        print("OnDataPost", " key=" + Quote(key) + " data=" + Quote(data));
    };
    c.OnExternalLink = [print](int32_t type, qel::basic_string&& url) {
        print("OnExternalLink", " link_type=" + std::to_string(type) + " url=" + Quote(url));
    };
    c.OnRegisteredFunctionCalled = [print](qel::basic_string&& name,
                                           qel::vector<JSVariable>&& args) {
        print("OnRegisteredFunctionCalled", " name=" + Quote(name) + " args=" + Describe(args));
    };
    c.OnScrollPositionChanged = [print](vrx::scene::Vec2D&& p) {
        print("OnScrollPositionChanged", " x=" + std::to_string(p.x) + " y=" + std::to_string(p.y));
    };
    c.OnScrollSizedChanged = [print](vrx::scene::Vec2D&& p) {
        print("OnScrollSizedChanged", " x=" + std::to_string(p.x) + " y=" + std::to_string(p.y));
    };
    c.OnTitleChanged = [print](qel::basic_string&& title) {
        print("OnTitleChanged", " title=" + Quote(title));
    };
    c.OnAudioStateChanged = [print](int32_t state) {
        print("OnAudioStateChanged", " state=" + std::to_string(state));
    };
    c.OnGetZoom = [print](double zoom) { print("OnGetZoom", " zoom=" + Number(zoom)); };
    c.OnGetCookie = [print](int32_t result, qel::basic_string&& url,
                            qel::vector<Cookie>&& cookies) {
        // The url is printed before the result, although the callback receives them the other way
        // round.
        print("OnGetCookie", " url=" + Quote(url) + " result=" + std::to_string(result) +
                                 " cookies=" + Describe(cookies));
    };
    c.OnCursorRequest = [print](int32_t cursor) {
        print("OnCursorRequest", " cursor=" + std::to_string(cursor));
    };
    c.AssetUrlRequest = [print](int32_t id, BrowserRequest&& request) {
        // Of the request, only the url and the header map are shown.
        print("AssetUrlRequest", " request_id=" + std::to_string(id) +
                                     " url=" + Quote(request.url) +
                                     " header_map=" + Describe(request.header_map));
    };
    c.AssetUrlComplete = [print](int32_t id) {
        print("AssetUrlComplete", " request_id=" + std::to_string(id));
    };
    c.OnJavascriptDialog = [print](int32_t type, qel::basic_string&& origin,
                                   qel::basic_string&& message, qel::basic_string&& prompt,
                                   uint64_t guid) {
        print("OnJavascriptDialog", " dialog_type=" + std::to_string(type) +
                                        " origin=" + Quote(origin) + " message=" + Quote(message) +
                                        " default_prompt=" + Quote(prompt) +
                                        " guid=" + std::to_string(guid));
    };
    c.OnJavascriptConsoleMessage = [print](int32_t method, qel::basic_string&& message,
                                           qel::basic_string&& source, int32_t line) {
        print("OnJavascriptConsoleMessage",
              " method=" + std::to_string(method) + " message=" + Quote(message) +
                  " source=" + Quote(source) + " line=" + std::to_string(line));
    };
    c.OnSchemeLoadBegin = [print](qel::basic_string&& url) {
        print("OnSchemeLoadBegin", " url=" + Quote(url));
    };
    c.OnReset = [print]() { print("OnReset", ""); };
    // The callbacks are moved into the serializer, so every slot has to be filled before this
    // point.
    codec_.reset(new MessageSerializer(std::move(c)));
    // The sink is registered with this as its user data, and the callbacks above hold the same
    // pointer, so the object must stay at one address for its whole life.
    AddLogSink(this, kLogLevel_INFO, "VRX_Browser", &BrowserMessagePrinter::Sink);
}

BrowserMessagePrinter::~BrowserMessagePrinter() {
    // This runs before the members are destroyed, so no later record can reach Sink and append to
    // a dead logged_. The pair passed here matches the one given at registration.
    RemoveLogSink(this, &BrowserMessagePrinter::Sink);
}

void BrowserMessagePrinter::Sink(void* userData, LogLevel level, const char* channel,
                                 const char* text) {
    // The record's text after its date, thread and level.
    const char* message = std::strstr(text, " - ");
    // Only the first separator counts, and adding 3 steps over it: a warning ending in " - bad
    // type - 7" gives "browser-log WARNING bad type - 7". A record without a separator is kept
    // whole.
    static_cast<BrowserMessagePrinter*>(userData)->logged_.push_back(
        std::string("browser-log ") + LevelName(level) + " " +
        (message != nullptr ? message + 3 : text));
}

DecodedBrowserMessage BrowserMessagePrinter::Decode(const std::string& text) {
    DecodedBrowserMessage decoded;
    // The target is a local, so current_ has to be cleared again before returning, or a later
    // callback would write to a dead object.
    current_ = &decoded;
    // Records logged since the previous call do not belong to this message and are thrown away.
    logged_.clear();
    // Only callbacks that run during this call are captured.
    codec_->ReadMessage(qel::basic_string(text.data(), text.size()));
    current_ = nullptr;
    // Log lines follow all callback lines, even if they were logged before a callback ran.
    decoded.lines.insert(decoded.lines.end(), logged_.begin(), logged_.end());
    logged_.clear();
    return decoded;
}

void BrowserMessagePrinter::NoteSent(const std::string& text) {
    rapidjson::Document message;
    message.Parse(text.c_str());
    // FindMember may only be used on an object, so this test comes first. Text that is not a JSON
    // object is ignored without a report.
    if (message.HasParseError() || !message.IsObject()) {
        return;
    }
    const rapidjson::Value::ConstMemberIterator type = message.FindMember("type");
    const rapidjson::Value::ConstMemberIterator guid = message.FindMember("guid");
    // Each iterator is compared with the end before it is dereferenced, so the order of the
    // conditions matters. A guid that is negative, fractional or a string is not a Uint64, and the
    // message is then passed over.
    if (type == message.MemberEnd() || !type->value.IsInt() ||
        type->value.GetInt() != static_cast<int>(vrx::browser::BrowserMessageType::GetHostZoom) ||
        guid == message.MemberEnd() || !guid->value.IsUint64()) {
        return;
    }
    const uint64_t id = guid->value.GetUint64();
    // The callback receives only the zoom, so the id is captured to print which request was
    // answered. It builds its line itself, as the print helper is local to the constructor, but
    // follows the same rule: nothing is recorded unless the reply arrives inside Decode.
    codec_->AddPendingHostZoomRequest(id, [this, id](double zoom) {
        if (current_ != nullptr) {
            current_->name = "OnGetHostZoom";
            current_->lines.push_back("browser OnGetHostZoom zoom=" + Number(zoom) +
                                      " guid=" + std::to_string(id));
        }
    });
}

}  // namespace scene_client
