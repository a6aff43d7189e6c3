// Feeds arbitrary bytes to the scene codec as one received text. Besides crashes and sanitizer
// findings it checks one property: a "msg" the codec read, written back by the host's writer and
// read again, comes back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "scene/scene_message_handler.h"

namespace {

using vrx::scene::Color;
using vrx::scene::InputEventType;
using vrx::scene::MouseButton;
using vrx::scene::Range;
using vrx::scene::SceneMessageHandler;
using vrx::scene::SceneServiceHandlers;
using vrx::scene::Vec2D;

// Allocated once, together with the codec, and reused by later inputs; onUserMessage writes
// through it, so it must exist before the first HandleMessage.
qel::basic_string* g_lastMessage = nullptr;
// Tells a freshly delivered text from one left in g_lastMessage by an earlier read, so it is
// cleared before each HandleMessage.
bool g_haveMessage = false;
// Volatile, so the compiler has to keep the reads that feed it; the total itself means nothing.
volatile uint64_t g_sink = 0;

// Every slot touches all its values, so that a value read from freed or foreign memory shows.
void Touch(const qel::basic_string& s) {
    uint64_t sum = s.size();
    for (char c : s) {
        // Through unsigned char, so byte 0xFF adds 255 and is not sign-extended where char is
        // signed.
        sum += static_cast<unsigned char>(c);
    }
    g_sink = g_sink + sum;
}

SceneServiceHandlers MakeHandlers() {
    SceneServiceHandlers h;
    h.onShutdown = []() { g_sink = g_sink + 1; };
    // g_sink stands first in the sum, so each signed value is converted to uint64_t and wraps;
    // adding two int32_t first could overflow.
    h.onResizeStart = [](int32_t id, Vec2D&& size) { g_sink = g_sink + id + size.x + size.y; };
    h.onAddBufferTextureCompleted = [](int32_t id, bool ok) { g_sink = g_sink + id + ok; };
    h.onResizeBufferTextureCompleted = [](int32_t id, int32_t req, bool ok) {
        g_sink = g_sink + id + req + ok;
    };
    h.onKeyboardEvent = [](int32_t key, InputEventType type, int32_t character, uint32_t mods) {
        // As unsigned, a negative type becomes huge (-1 turns into 4294967295), so one comparison
        // leaves just Pressed and Released.
        if (static_cast<uint32_t>(type) > 1) {
            std::abort();
        }
        g_sink = g_sink + key + character + mods;
    };
    h.onCharacterEvent = [](int32_t character, uint32_t mods) {
        g_sink = g_sink + character + mods;
    };
    h.onMouseMoveEvent = [](Vec2D&& pos, uint32_t mods) { g_sink = g_sink + pos.x + mods; };
    h.onMouseButtonEvent = [](MouseButton button, InputEventType type, Vec2D&& pos, uint32_t mods) {
        if (static_cast<uint32_t>(button) > 2 || static_cast<uint32_t>(type) > 1) {
            std::abort();
        }
        g_sink = g_sink + pos.y + mods;
    };
    h.onMouseWheelEvent = [](int32_t delta, Vec2D&& pos, uint32_t mods) {
        g_sink = g_sink + delta + pos.x + mods;
    };
    h.onSceneAssetResponse = [](int32_t req, qel::basic_string&& guid, uint64_t size) {
        Touch(guid);
        g_sink = g_sink + req + size;
    };
    h.onImeSetComposition = [](qel::basic_string&& text, Range&& a, Range&& b, Range&& c,
                               Color&& color, Color&& back, bool thick) {
        Touch(text);
        // Color's constructor clamps its channels, so a value outside 0 to 255 means the fields
        // were filled some other way or overwritten.
        for (const Color* k : {&color, &back}) {
            if (k->r < 0 || k->r > 255 || k->g < 0 || k->g > 255 || k->b < 0 || k->b > 255 ||
                k->a < 0 || k->a > 255) {
                std::abort();
            }
        }
        g_sink = g_sink + a.from + b.to + c.from + thick;
    };
    h.onImeCommitText = [](qel::basic_string&& text, Range&& r, int32_t cursor) {
        Touch(text);
        g_sink = g_sink + r.from + cursor;
    };
    h.onImeFinishComposing = [](bool keep) { g_sink = g_sink + keep; };
    h.onImeCancelComposition = []() { g_sink = g_sink + 2; };
    h.onUserMessage = [](qel::basic_string&& text) {
        // Touched before the move, while text still holds its bytes.
        Touch(text);
        *g_lastMessage = std::move(text);
        g_haveMessage = true;
    };
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SceneMessageHandler* codec = [] {
        g_lastMessage = new qel::basic_string();
        return new SceneMessageHandler(MakeHandlers());
    }();
    g_haveMessage = false;
    codec->HandleMessage(qel::basic_string(reinterpret_cast<const char*>(data), size));
    if (!g_haveMessage) {
        return 0;
    }
    // A copy, because the second read assigns to *g_lastMessage.
    const qel::basic_string first = *g_lastMessage;
    // Without this reset, a second read that delivers nothing would leave the old text in place
    // and pass as a match.
    g_haveMessage = false;
    codec->HandleMessage(codec->WriteSceneUserMessage(first));
    // Sizes are compared first, so memcmp stays inside both texts; it also compares bytes behind
    // an embedded NUL.
    if (!g_haveMessage || g_lastMessage->size() != first.size() ||
        std::memcmp(g_lastMessage->data(), first.data(), first.size()) != 0) {
        std::abort();  // the writer's text did not read back as the same message
    }
    return 0;
}
