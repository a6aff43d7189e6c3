#include "browser/service/browser_config.h"

#include <utility>

#include "core/log/log.h"

namespace vrx {
namespace browser {

namespace {

constexpr const char* kChannel = "VRX_Browser";

// The required members in the order they are tested. The kind decides what counts as present:
// a bool member is present with any value (only JSON true reads as true); the others must hold
// their own JSON type, because the client is another program and a mistyped value must refuse
// the message rather than be guessed at.
enum class Kind { Bool, String, Int, Object };

struct RequiredMember {
    const char* name;
    Kind kind;
};

constexpr RequiredMember kRequired[] = {
    {"enable_local_storage", Kind::Bool},
    {"start_url", Kind::String},
    {"allow_all_certs", Kind::Bool},
    {"enable_plugins", Kind::Bool},
    {"user_agent", Kind::String},
    {"background_color", Kind::Object},
    {"locale", Kind::Int},
    {"show_native_scrollbar", Kind::Bool},
    {"enable_javascript_console", Kind::Bool},
    {"browser_process_rate", Kind::Int},
    {"enable_hardware_acceleration", Kind::Bool},
};

constexpr const char* kColorChannels[] = {"r", "g", "b", "a"};

const vrx::json::Value* Find(const vrx::json::Value& object, const char* name) {
    vrx::json::Value::ConstMemberIterator it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

bool HasKind(const vrx::json::Value* value, Kind kind) {
    if (value == nullptr) {
        return false;
    }
    switch (kind) {
        case Kind::Bool:
            return true;
        case Kind::String:
            return value->IsString();
        case Kind::Int:
            // A fraction or an integer beyond 32 bits is not an integer of this message.
            return value->IsInt();
        case Kind::Object:
            return value->IsObject();
    }
    return false;
}

bool ReadBool(const vrx::json::Value& message, const char* name) {
    return Find(message, name)->IsTrue();
}

// The text up to its first NUL.
qel::basic_string ReadString(const vrx::json::Value& message, const char* name) {
    return qel::basic_string(Find(message, name)->GetString());
}

int32_t ReadInt(const vrx::json::Value& message, const char* name) {
    return Find(message, name)->GetInt();
}

}  // namespace

uint32_t GetCefColor(const vrx::scene::Color& color) {
    return (static_cast<uint32_t>(color.a & 0xFF) << 24) |
           (static_cast<uint32_t>(color.r & 0xFF) << 16) |
           (static_cast<uint32_t>(color.g & 0xFF) << 8) | static_cast<uint32_t>(color.b & 0xFF);
}

bool ReadBrowserConfigMembers(const vrx::json::Value& message, BrowserConfig* config) {
    if (!message.IsObject()) {
        VRX_LOG(ERROR, kChannel, "Received browser initialize event with missing fields.");
        return false;
    }
    // Every test comes before any value is taken, so a refused message changes nothing.
    for (const RequiredMember& member : kRequired) {
        if (!HasKind(Find(message, member.name), member.kind)) {
            VRX_LOG(ERROR, kChannel, "Received browser initialize event with missing fields.");
            return false;
        }
    }
    const vrx::json::Value& color = *Find(message, "background_color");
    int32_t channels[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const vrx::json::Value* channel = Find(color, kColorChannels[i]);
        if (!HasKind(channel, Kind::Int)) {
            VRX_LOG(ERROR, kChannel,
                    "Received browser initialize color event with missing fields.");
            return false;
        }
        channels[i] = channel->GetInt();
    }

    BrowserConfig result = *config;
    result.enableLocalStorage = ReadBool(message, "enable_local_storage");
    result.startUrl = ReadString(message, "start_url");
    result.allowAllCerts = ReadBool(message, "allow_all_certs");
    result.enablePlugins = ReadBool(message, "enable_plugins");
    result.userAgentToken = ReadString(message, "user_agent");
    // The colour's constructor clamps each channel to 0..255.
    result.backgroundColor = vrx::scene::Color(channels[0], channels[1], channels[2], channels[3]);
    result.webkitLocale = ReadInt(message, "locale");
    result.showNativeScrollBar = ReadBool(message, "show_native_scrollbar");
    result.enableJavascriptConsoleMessages = ReadBool(message, "enable_javascript_console");
    result.serviceProcessIntervalMs = ReadInt(message, "browser_process_rate");
    result.enableHardwareAcceleration = ReadBool(message, "enable_hardware_acceleration");
    // Optional: absent, or of another type, leaves the path empty.
    const vrx::json::Value* cachePath = Find(message, "cache_path");
    result.cachePath = cachePath != nullptr && cachePath->IsString()
                           ? qel::basic_string(cachePath->GetString())
                           : qel::basic_string();
    *config = std::move(result);
    return true;
}

}  // namespace browser
}  // namespace vrx
