#pragma once

// The host's codec of the scene protocol: parses each text the client sends, checks it, and
// calls one handler slot with typed values; and writes every message the host sends.
//
// Whatever the client sends, a message that is not what the protocol defines is logged on
// "VRX_Scene" at ERROR and dropped. A member of the wrong JSON type counts as missing; an
// integer member must fit its 32 bits; deep nesting is parsed without recursion.
//
// Not thread-safe: the scene service calls it on its loop thread under its own lock. A slot runs
// synchronously inside HandleMessage; a text it hands back in is parsed on the heap.

#include <cstdint>

#include "core/json/object_writer.h"
#include "core/qel/string.h"
#include "core/qel/vector.h"
#include "core/qz/copyable_function.h"
#include "scene/protocol.h"

namespace vrx {
namespace scene {

// The fifteen handler slots, in the order the scene service fills them. Values are handed over
// (moved) to the slot; the codec keeps nothing of a call.
struct SceneServiceHandlers {
    // Shutdown (0).
    qzCopyableFunction<void()> onShutdown;
    // ResizeStart (3): "reqId", {"width", "height"}.
    qzCopyableFunction<void(int32_t reqId, Vec2D&& size)> onResizeStart;
    // AddBufferTextureCompleted (1): "id", "success".
    qzCopyableFunction<void(int32_t id, bool success)> onAddBufferTextureCompleted;
    // ResizeBufferTextureCompleted (2): "id", "reqId", "success".
    qzCopyableFunction<void(int32_t id, int32_t reqId, bool success)>
        onResizeBufferTextureCompleted;
    // KeyboardEvent (4): "key_code", "event_type", "character", "modifiers".
    qzCopyableFunction<void(int32_t keyCode, InputEventType eventType, int32_t character,
                            uint32_t modifiers)>
        onKeyboardEvent;
    // CharacterEvent (5): "character", "modifiers".
    qzCopyableFunction<void(int32_t character, uint32_t modifiers)> onCharacterEvent;
    // MouseMoveEvent (6): {"x_pos", "y_pos"}, "modifiers".
    qzCopyableFunction<void(Vec2D&& position, uint32_t modifiers)> onMouseMoveEvent;
    // MouseButtonEvent (7): "button", "event_type", {"x_pos", "y_pos"}, "modifiers".
    qzCopyableFunction<void(MouseButton button, InputEventType eventType, Vec2D&& position,
                            uint32_t modifiers)>
        onMouseButtonEvent;
    // MouseWheelEvent (8): "delta", {"x_pos", "y_pos"}, "modifiers".
    qzCopyableFunction<void(int32_t delta, Vec2D&& position, uint32_t modifiers)> onMouseWheelEvent;
    // SceneAssetResponse (9): "req_id", "guid", "size".
    qzCopyableFunction<void(int32_t reqId, qel::basic_string&& guid, uint64_t size)>
        onSceneAssetResponse;
    // ImeSet (10): "text", replacement, selection, underline ranges, the two colours, thick.
    qzCopyableFunction<void(qel::basic_string&& text, Range&& replacement, Range&& selection,
                            Range&& underline, Color&& underlineColor,
                            Color&& underlineBackgroundColor, bool thick)>
        onImeSetComposition;
    // ImeCommit (11): "text", {"replace_from", "replace_to"}, "relative_cursor_pos".
    qzCopyableFunction<void(qel::basic_string&& text, Range&& replacement,
                            int32_t relativeCursorPosition)>
        onImeCommitText;
    // ImeFinish (12): "keep_selection".
    qzCopyableFunction<void(bool keepSelection)> onImeFinishComposing;
    // ImeCancel (13).
    qzCopyableFunction<void()> onImeCancelComposition;
    // SceneUserMessage (30): "msg".
    qzCopyableFunction<void(qel::basic_string&& text)> onUserMessage;
};

class SceneMessageHandler {
public:
    // The first chunk of the parse pool; it grows to the largest message seen.
    static constexpr uint64_t kInitialParseBufferSize = 1024;
    // Further chunks of the parse pool, taken from the heap for one parse only.
    static constexpr uint64_t kParseChunkSize = 65536;
    // RapidJSON keeps the header of the first chunk inside the buffer.
    static constexpr uint64_t kPoolChunkHeaderSize = 3 * sizeof(void*);

    explicit SceneMessageHandler(SceneServiceHandlers handlers);
    ~SceneMessageHandler();
    SceneMessageHandler(const SceneMessageHandler&) = delete;
    SceneMessageHandler& operator=(const SceneMessageHandler&) = delete;

    // Parses one received text (left unchanged), checks it and calls at most one slot.
    void HandleMessage(const qel::basic_string& text);

    // Writers of the host's messages; each returns the serialised text.
    qel::basic_string WriteServiceReady();
    qel::basic_string WriteAddTexture(int32_t id, const Rect& rect, uint64_t handle);
    qel::basic_string WriteResizeBufferTexture(int32_t id, const Vec2D& size, int32_t reqId);
    qel::basic_string WriteResizeSharedTexture(int32_t id, const Vec2D& size, uint64_t handle);
    qel::basic_string WriteRepositionTexture(int32_t id, const Vec2D& position);
    qel::basic_string WriteUpdateBufferTexture(int32_t id, const Rect& rect);
    qel::basic_string WriteRemoveTexture(int32_t id);
    qel::basic_string WriteChangeTextureOrder(int32_t texFrom, int32_t texTo);
    qel::basic_string WriteResizeComplete(int32_t reqId);
    qel::basic_string WriteSizeRequest(const Vec2D& size);
    qel::basic_string WriteSceneAssetRequest(int32_t reqId, const qel::basic_string& key,
                                             int32_t offset, int32_t size);
    qel::basic_string WriteImeCompositionRangeChanged(const Range& selected,
                                                      const qel::vector<Rect>& characterBounds);
    qel::basic_string WriteImeStateChanged(int32_t inputType,
                                           const qel::basic_string& surroundingText);
    qel::basic_string WriteImeCompositionCanceled();
    qel::basic_string WriteTextSelectionChanged(const qel::basic_string& text, int32_t offset,
                                                const Range& range);
    qel::basic_string WriteSelectionBoundsChanged(const Rect& anchor, const Rect& focus,
                                                  bool isAnchorFirst);
    qel::basic_string WriteSceneUserMessage(const qel::basic_string& msg);

    // Size of the parse pool's first chunk, in bytes.
    uint64_t GetParseBufferSize() const { return parseBuffer_.size(); }

private:
    // False when the text was dropped as invalid JSON.
    bool ParseAndDispatch(const qel::basic_string& text, json::PoolAllocator* pool);
    void Dispatch(int32_t code, const json::Value& message);
    void ReadAddBufferTextureCompleted(const json::Value& message);
    void ReadResizeBufferTextureCompleted(const json::Value& message);
    void ReadResizeStart(const json::Value& message);
    void ReadKeyboardEvent(const json::Value& message);
    void ReadCharacterEvent(const json::Value& message);
    void ReadMouseMoveEvent(const json::Value& message);
    void ReadMouseButtonEvent(const json::Value& message);
    void ReadMouseWheelEvent(const json::Value& message);
    void ReadSceneAssetResponse(const json::Value& message);
    void ReadImeSet(const json::Value& message);
    void ReadImeCommit(const json::Value& message);
    void ReadImeFinish(const json::Value& message);
    void ReadSceneUserMessage(const json::Value& message);

    void Begin(SceneMessageType type);
    void AddRect(const char* name, const Rect& rect);
    qel::basic_string Finish();

    SceneServiceHandlers handlers_;
    json::ObjectWriter writer_;
    qel::vector<char> parseBuffer_;
    bool parsing_ = false;
};

}  // namespace scene
}  // namespace vrx
