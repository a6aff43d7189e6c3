#pragma once

// The scene protocol: the value types carried between the host and the scene client, the
// message codes and the members of each message.
//
// One message is one JSON object whose integer member "type" is its code; every other member
// sits flat beside it. Codes 0 to 13 go from the client to the host, 14 to 29 from the host to
// the client, and 30 (a browser-protocol message as text) both ways.

#include <cstdint>

namespace vrx {
namespace scene {

// A position (x, y) or a size (width, height).
struct Vec2D {
    int32_t x = 0;
    int32_t y = 0;

    Vec2D() = default;
    Vec2D(int32_t xValue, int32_t yValue) : x(xValue), y(yValue) {}
};

inline bool operator==(const Vec2D& a, const Vec2D& b) {
    return a.x == b.x && a.y == b.y;
}
inline bool operator!=(const Vec2D& a, const Vec2D& b) {
    return !(a == b);
}

// A range of characters.
struct Range {
    int32_t from = 0;
    int32_t to = 0;

    Range() = default;
    Range(int32_t fromValue, int32_t toValue) : from(fromValue), to(toValue) {}
};

inline bool operator==(const Range& a, const Range& b) {
    return a.from == b.from && a.to == b.to;
}
inline bool operator!=(const Range& a, const Range& b) {
    return !(a == b);
}

// Four 8-bit channels held as 32-bit integers, each 0 to 255.
struct Color {
    int32_t r = 0;
    int32_t g = 0;
    int32_t b = 0;
    int32_t a = 0;

    Color() = default;
    // Each channel is clamped to 0..255, so a colour never holds a channel out of range.
    Color(int32_t red, int32_t green, int32_t blue, int32_t alpha)
        : r(Clamp(red)), g(Clamp(green)), b(Clamp(blue)), a(Clamp(alpha)) {}

    // The wire form: 0xAARRGGBB.
    static Color FromArgb(uint32_t argb) {
        return Color(static_cast<int32_t>((argb >> 16) & 0xFF),
                     static_cast<int32_t>((argb >> 8) & 0xFF), static_cast<int32_t>(argb & 0xFF),
                     static_cast<int32_t>((argb >> 24) & 0xFF));
    }

    static int32_t Clamp(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
};

inline bool operator==(const Color& x, const Color& y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}
inline bool operator!=(const Color& x, const Color& y) {
    return !(x == y);
}

// On the wire an array of four integers [x, y, width, height].
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    Rect() = default;
    Rect(int32_t xValue, int32_t yValue, int32_t w, int32_t h)
        : x(xValue), y(yValue), width(w), height(h) {}
};

inline bool operator==(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline bool operator!=(const Rect& a, const Rect& b) {
    return !(a == b);
}

enum class MouseButton : int32_t {
    Left = 0,
    Middle = 1,
    Right = 2,
};

enum class InputEventType : int32_t {
    Pressed = 0,
    Released = 1,
};

// Bits of the "modifiers" member; other bits carry no meaning.
constexpr uint32_t kModifierControl = 0x1;
constexpr uint32_t kModifierShift = 0x2;
constexpr uint32_t kModifierAlt = 0x4;
constexpr uint32_t kModifierCommand = 0x8;
constexpr uint32_t kModifierLeftMouseButton = 0x40;
constexpr uint32_t kModifierRightMouseButton = 0x80;
constexpr uint32_t kModifierMiddleMouseButton = 0x100;

// Message codes.
enum class SceneMessageType : int32_t {
    // Client to host.
    Shutdown = 0,
    AddBufferTextureCompleted = 1,
    ResizeBufferTextureCompleted = 2,
    ResizeStart = 3,
    KeyboardEvent = 4,
    CharacterEvent = 5,
    MouseMoveEvent = 6,
    MouseButtonEvent = 7,
    MouseWheelEvent = 8,
    SceneAssetResponse = 9,
    ImeSet = 10,
    ImeCommit = 11,
    ImeFinish = 12,
    ImeCancel = 13,
    // Host to client.
    ServiceReady = 14,
    AddTexture = 15,
    ResizeBufferTexture = 16,
    ResizeSharedTexture = 17,
    RepositionTexture = 18,
    UpdateBufferTexture = 19,
    RemoveTexture = 20,
    ChangeTextureOrder = 21,
    ResizeComplete = 22,
    SizeRequest = 23,
    SceneAssetRequest = 24,
    ImeCompositionRangeChanged = 25,
    ImeStateChanged = 26,
    ImeCompositionCanceled = 27,
    TextSelectionChanged = 28,
    SelectionBoundsChanged = 29,
    // Both ways.
    SceneUserMessage = 30,
};

constexpr int32_t kSceneMessageTypeCount = 31;

// The JSON kind of a member as the protocol defines it.
enum class SceneMemberKind : int32_t {
    Int32 = 0,   // signed 32-bit integer
    UInt32 = 1,  // read as unsigned 32-bit (modifiers, colours)
    UInt64 = 2,  // unsigned 64-bit integer
    Bool = 3,    // true only for JSON true
    String = 4,
    Rect = 5,      // array of four integers
    RectList = 6,  // array of rectangles
};

struct SceneMemberInfo {
    const char* name;
    SceneMemberKind kind;
};

// Who sends a message.
enum class SceneMessageDirection : int32_t {
    ClientToHost = 0,
    HostToClient = 1,
    Both = 2,
};

// One row of the message table: the code, its name, who sends it and its members in the order
// writers emit them (every member is required).
struct SceneMessageInfo {
    SceneMessageType type;
    const char* name;
    SceneMessageDirection direction;
    const SceneMemberInfo* members;
    int32_t memberCount;
};

// The row of a code, or null for a code outside 0 to 30.
const SceneMessageInfo* FindSceneMessageInfo(int32_t code);

}  // namespace scene
}  // namespace vrx
