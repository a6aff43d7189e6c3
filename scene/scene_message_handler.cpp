/*
 * Turns JSON texts from the scene client into typed handler calls, and typed values into JSON
 * texts for the client. An incoming text runs from HandleMessage through ParseAndDispatch, which
 * checks its outer shape, to Dispatch, which chooses by the integer "type". The Read methods
 * gather the members into locals and call their slot only when all were read and passed their
 * checks. An outgoing message runs from Begin through the writer's Add calls to Finish, all on the
 * one shared writer_. The parsed document ends with its parse, so slots receive values of their
 * own and no pointers into it.
 */
#include "scene/scene_message_handler.h"

#include <utility>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include "core/log/log.h"

namespace vrx {
namespace scene {

namespace {

constexpr const char* kChannel = "VRX_Scene";

// The client is another program and may be faulty: every reader tests the member's JSON type
// and treats a member of the wrong type as missing.

bool FindMember(const json::Value& message, const char* name, const json::Value** value) {
    json::Value::ConstMemberIterator it = message.FindMember(name);
    if (it == message.MemberEnd()) {
        return false;
    }
    *value = &it->value;
    // The pointer leads into the parsed document and is good only as long as that document lives.
    return true;
}

// A signed 32-bit integer; a larger integer, a fraction or another type counts as missing.
bool ReadInt(const json::Value& message, const char* name, int32_t* out) {
    const json::Value* value = nullptr;
    // The number must be written as an integer: 3 is accepted, while 3.0 is parsed as a double and
    // counts as missing. On failure out keeps what it held.
    if (!FindMember(message, name, &value) || !value->IsInt()) {
        return false;
    }
    *out = value->GetInt();
    return true;
}

// 32 bits read as unsigned, whether the client wrote them signed or unsigned (a colour such as
// 0xFF0000FF is often sent as a negative number).
bool ReadUInt32(const json::Value& message, const char* name, uint32_t* out) {
    const json::Value* value = nullptr;
    if (!FindMember(message, name, &value)) {
        return false;
    }
    // The signed form is tried first: -16776961 becomes 0xFF0000FF through the cast. The same
    // colour sent as 4278190335 does not fit a signed integer and is taken by the unsigned branch
    // below. Numbers outside both ranges count as missing.
    if (value->IsInt()) {
        *out = static_cast<uint32_t>(value->GetInt());
        return true;
    }
    if (value->IsUint()) {
        *out = value->GetUint();
        return true;
    }
    return false;
}

bool ReadUInt64(const json::Value& message, const char* name, uint64_t* out) {
    const json::Value* value = nullptr;
    // Takes 0 up to the largest unsigned 64-bit number; a negative number fails the test and
    // counts as missing.
    if (!FindMember(message, name, &value) || !value->IsUint64()) {
        return false;
    }
    *out = value->GetUint64();
    return true;
}

// Present with any value; true only for JSON true.
bool ReadBool(const json::Value& message, const char* name, bool* out) {
    const json::Value* value = nullptr;
    if (!FindMember(message, name, &value)) {
        return false;
    }
    *out = value->IsTrue();
    return true;
}

// The characters up to the first NUL.
bool ReadString(const json::Value& message, const char* name, qel::basic_string* out) {
    const json::Value* value = nullptr;
    if (!FindMember(message, name, &value) || !value->IsString()) {
        return false;
    }
    out->assign(value->GetString());
    return true;
}

bool ReadColor(const json::Value& message, const char* name, Color* out) {
    uint32_t argb = 0;
    // Read through ReadUInt32 so that a colour may come signed or unsigned.
    if (!ReadUInt32(message, name, &argb)) {
        return false;
    }
    *out = Color::FromArgb(argb);
    return true;
}

// The wire form of a rectangle: [x, y, width, height].
json::Value RectArray(const Rect& rect, json::PoolAllocator& pool) {
    json::Value array(rapidjson::kArrayType);
    // Room for all four numbers is taken at once, because a RapidJSON pool does not reuse the old
    // block when an array grows. The array's memory belongs to the pool, so the array must not
    // outlive it.
    array.Reserve(4, pool);
    array.PushBack(rect.x, pool).PushBack(rect.y, pool);
    array.PushBack(rect.width, pool).PushBack(rect.height, pool);
    return array;
}

// The text stands where VRX_LOG takes its format elsewhere, so pass fixed texts only and never one
// that came from the client.
void LogError(const char* text) {
    VRX_LOG(ERROR, kChannel, text);
}

}  // namespace

// Dispatch and the Read methods call the slots without testing whether they are filled, so the
// caller fills all of them before handing them over.
SceneMessageHandler::SceneMessageHandler(SceneServiceHandlers handlers)
    : handlers_(std::move(handlers)), parseBuffer_(kInitialParseBufferSize) {}

SceneMessageHandler::~SceneMessageHandler() = default;

void SceneMessageHandler::HandleMessage(const qel::basic_string& text) {
    if (parsing_) {
        // A slot handed a text back in: the first chunk still holds the outer document, so this
        // parse takes its pool from the heap and leaves the buffer alone.
        json::PoolAllocator pool(kParseChunkSize);
        ParseAndDispatch(text, &pool);
        return;
    }
    // Stays set while the slot runs, because dispatching happens inside the parse with the
    // document still alive on the buffer. A nested call sees the flag and takes the branch above.
    parsing_ = true;
    uint64_t used = 0;
    {
        // The first chunk is the codec's own buffer, so a message that fits takes nothing from
        // the heap; any further chunk lives for this parse only.
        json::PoolAllocator pool(parseBuffer_.data(), parseBuffer_.size(), kParseChunkSize);
        if (ParseAndDispatch(text, &pool)) {
            // Size() counts the bytes in use over all chunks and must be read before the pool goes
            // out of scope. A text dropped as invalid JSON leaves used at 0, so it cannot make the
            // buffer grow.
            used = pool.Size();
        }
    }
    // The pool has ended with the scope above. That order matters, since the resize below may move
    // the bytes the pool was built on.
    parsing_ = false;
    // Grown so that the next message of this size fits the first chunk, header included.
    const uint64_t needed = used + kPoolChunkHeaderSize;
    // With 8-byte pointers the header takes 24 bytes: 1000 used bytes need 1024 and fit the
    // initial buffer, while 1500 need 1524 and enlarge it. The buffer never shrinks here.
    if (needed > parseBuffer_.size()) {
        parseBuffer_.resize(needed);
    }
}

bool SceneMessageHandler::ParseAndDispatch(const qel::basic_string& text,
                                           json::PoolAllocator* pool) {
    // 256 is the starting capacity in bytes of the parser's working stack, which grows when a
    // message needs more.
    json::Document document(pool, 256);
    // Iterative: a client sending deeply nested arrays cannot exhaust the thread's stack.
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
    // Parsing from c_str() leaves the received text as it was. The object test has to come before
    // FindMember, which RapidJSON allows on objects only; a text such as [1] is valid JSON but is
    // dropped here.
    if (document.HasParseError() || !document.IsObject()) {
        LogError("Received invalid JSON.");
        return false;
    }
    json::Value::ConstMemberIterator type = document.FindMember("type");
    if (type == document.MemberEnd() || !type->value.IsInt()) {
        LogError("Received invalid JSON.");
        return false;
    }
    Dispatch(type->value.GetInt(), document);
    // True means that the text was an object with an integer "type", not that a slot ran. A
    // message with an unknown code or missing fields also ends here, and so still counts towards
    // the size of the parse buffer.
    return true;
}

// Maps the code to a Read method, or straight to the slot for the two messages without members,
// Shutdown and ImeCancel. Codes that only the host sends, such as ServiceReady, have no case and
// end in the default branch like unknown numbers. A new client message needs a case here, a Read
// method and a slot.
void SceneMessageHandler::Dispatch(int32_t code, const json::Value& message) {
    switch (static_cast<SceneMessageType>(code)) {
        case SceneMessageType::Shutdown:
            handlers_.onShutdown();
            return;
        case SceneMessageType::AddBufferTextureCompleted:
            ReadAddBufferTextureCompleted(message);
            return;
        case SceneMessageType::ResizeBufferTextureCompleted:
            ReadResizeBufferTextureCompleted(message);
            return;
        case SceneMessageType::ResizeStart:
            ReadResizeStart(message);
            return;
        case SceneMessageType::KeyboardEvent:
            ReadKeyboardEvent(message);
            return;
        case SceneMessageType::CharacterEvent:
            ReadCharacterEvent(message);
            return;
        case SceneMessageType::MouseMoveEvent:
            ReadMouseMoveEvent(message);
            return;
        case SceneMessageType::MouseButtonEvent:
            ReadMouseButtonEvent(message);
            return;
        case SceneMessageType::MouseWheelEvent:
            ReadMouseWheelEvent(message);
            return;
        case SceneMessageType::SceneAssetResponse:
            ReadSceneAssetResponse(message);
            return;
        case SceneMessageType::ImeSet:
            ReadImeSet(message);
            return;
        case SceneMessageType::ImeCommit:
            ReadImeCommit(message);
            return;
        case SceneMessageType::ImeFinish:
            ReadImeFinish(message);
            return;
        case SceneMessageType::ImeCancel:
            handlers_.onImeCancelComposition();
            return;
        case SceneMessageType::SceneUserMessage:
            ReadSceneUserMessage(message);
            return;
        default:
            VRX_LOG(ERROR, kChannel, "Unknown scene service message type. | Code: '%d'", code);
            return;
    }
}

void SceneMessageHandler::ReadAddBufferTextureCompleted(const json::Value& message) {
    int32_t id = 0;
    bool success = false;
    // Reading stops at the first member that fails, and the slot is not called. A "success" of
    // false is a valid answer and is passed on like true; the id is not checked against known
    // textures here.
    if (!ReadInt(message, "id", &id) || !ReadBool(message, "success", &success)) {
        LogError("Received add BufferTexture completed request with missing fields.");
        return;
    }
    handlers_.onAddBufferTextureCompleted(id, success);
}

void SceneMessageHandler::ReadResizeBufferTextureCompleted(const json::Value& message) {
    int32_t id = 0;
    int32_t reqId = 0;
    bool success = false;
    // The member is spelled "reqId" in this message and in ResizeStart, but "req_id" in the asset
    // messages and in ResizeComplete. The names are part of the protocol, so they cannot be
    // unified on one side alone.
    if (!ReadInt(message, "id", &id) || !ReadInt(message, "reqId", &reqId) ||
        !ReadBool(message, "success", &success)) {
        LogError("Received resize BufferTexture completed request with missing fields.");
        return;
    }
    handlers_.onResizeBufferTextureCompleted(id, reqId, success);
}

void SceneMessageHandler::ReadResizeStart(const json::Value& message) {
    int32_t reqId = 0;
    int32_t width = 0;
    int32_t height = 0;
    // All three members are needed; a resize without its "reqId" is dropped even when the size is
    // complete.
    if (!ReadInt(message, "reqId", &reqId) || !ReadInt(message, "width", &width) ||
        !ReadInt(message, "height", &height)) {
        LogError("Received scene resize start with missing fields.");
        return;
    }
    // Zero or negative sizes are passed on as they are; the scene service decides about them.
    handlers_.onResizeStart(reqId, Vec2D(width, height));
}

void SceneMessageHandler::ReadKeyboardEvent(const json::Value& message) {
    int32_t keyCode = 0;
    int32_t eventType = 0;
    int32_t character = 0;
    uint32_t modifiers = 0;
    // The modifiers are a set of bits, so they are read with ReadUInt32, which also accepts a
    // value whose top bit made it negative.
    if (!ReadInt(message, "key_code", &keyCode) || !ReadInt(message, "event_type", &eventType) ||
        !ReadInt(message, "character", &character) ||
        !ReadUInt32(message, "modifiers", &modifiers)) {
        LogError("Received scene keyboard event with missing fields.");
        return;
    }
    // The cast to unsigned tests both ends at once: -1 becomes 4294967295 and is refused like 2.
    // Only 0 and 1 reach the cast to InputEventType below.
    if (static_cast<uint32_t>(eventType) > 1) {
        VRX_LOG(ERROR, kChannel, "Received invalid input type. | Type: '%d'", eventType);
        return;
    }
    handlers_.onKeyboardEvent(keyCode, static_cast<InputEventType>(eventType), character,
                              modifiers);
}

void SceneMessageHandler::ReadCharacterEvent(const json::Value& message) {
    int32_t character = 0;
    uint32_t modifiers = 0;
    // This message has no "event_type", so there is nothing to range-check; the character is
    // passed on as the client sent it.
    if (!ReadInt(message, "character", &character) ||
        !ReadUInt32(message, "modifiers", &modifiers)) {
        LogError("Received scene character event with missing fields.");
        return;
    }
    handlers_.onCharacterEvent(character, modifiers);
}

void SceneMessageHandler::ReadMouseMoveEvent(const json::Value& message) {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t modifiers = 0;
    // Positions may be negative and are not clipped here, so the slot has to cope with points
    // outside the scene.
    if (!ReadInt(message, "x_pos", &x) || !ReadInt(message, "y_pos", &y) ||
        !ReadUInt32(message, "modifiers", &modifiers)) {
        LogError("Received scene mouse move event with missing fields.");
        return;
    }
    handlers_.onMouseMoveEvent(Vec2D(x, y), modifiers);
}

void SceneMessageHandler::ReadMouseButtonEvent(const json::Value& message) {
    int32_t button = 0;
    int32_t eventType = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t modifiers = 0;
    if (!ReadInt(message, "button", &button) || !ReadInt(message, "event_type", &eventType) ||
        !ReadInt(message, "x_pos", &x) || !ReadInt(message, "y_pos", &y) ||
        !ReadUInt32(message, "modifiers", &modifiers)) {
        LogError("Received scene mouse button event with missing fields.");
        return;
    }
    // Only 0, 1 and 2 pass, with negative numbers turned into large unsigned ones as in
    // ReadKeyboardEvent. Both checks stand before the call, because the casts to the enums would
    // accept any number.
    if (static_cast<uint32_t>(button) > 2) {
        VRX_LOG(ERROR, kChannel, "Received invalid mouse button type. | Type: '%d'", button);
        return;
    }
    if (static_cast<uint32_t>(eventType) > 1) {
        VRX_LOG(ERROR, kChannel, "Received invalid input type. | Type: '%d'", eventType);
        return;
    }
    handlers_.onMouseButtonEvent(static_cast<MouseButton>(button),
                                 static_cast<InputEventType>(eventType), Vec2D(x, y), modifiers);
}

void SceneMessageHandler::ReadMouseWheelEvent(const json::Value& message) {
    int32_t delta = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t modifiers = 0;
    // The delta keeps its sign, and a delta of 0 is passed on too.
    if (!ReadInt(message, "delta", &delta) || !ReadInt(message, "x_pos", &x) ||
        !ReadInt(message, "y_pos", &y) || !ReadUInt32(message, "modifiers", &modifiers)) {
        LogError("Received scene mouse wheel event with missing fields.");
        return;
    }
    handlers_.onMouseWheelEvent(delta, Vec2D(x, y), modifiers);
}

void SceneMessageHandler::ReadSceneAssetResponse(const json::Value& message) {
    int32_t reqId = 0;
    qel::basic_string guid;
    uint64_t size = 0;
    // The size is read with 64 bits, so it may exceed the 32-bit range that holds for the other
    // integers of this message. An empty "guid" is accepted; only its absence or a wrong type
    // drops the response.
    if (!ReadInt(message, "req_id", &reqId) || !ReadString(message, "guid", &guid) ||
        !ReadUInt64(message, "size", &size)) {
        LogError("Received an asset response with missing fields.");
        return;
    }
    // The slot takes the string by rvalue reference, hence the move; guid must not be used after
    // this call.
    handlers_.onSceneAssetResponse(reqId, std::move(guid), size);
}

void SceneMessageHandler::ReadImeSet(const json::Value& message) {
    qel::basic_string text;
    Range replacement;
    Range selection;
    Range underline;
    Color underColor;
    Color underBackColor;
    bool thick = false;
    // All ten members are required, and the range ends are read straight into the fields. If a
    // later member fails, the half-filled locals are discarded on return and no slot sees them.
    // Whether from lies before to is not checked.
    if (!ReadString(message, "text", &text) ||
        !ReadInt(message, "replacement_from", &replacement.from) ||
        !ReadInt(message, "replacement_to", &replacement.to) ||
        !ReadInt(message, "select_from", &selection.from) ||
        !ReadInt(message, "select_to", &selection.to) ||
        !ReadInt(message, "under_from", &underline.from) ||
        !ReadInt(message, "under_to", &underline.to) ||
        !ReadColor(message, "under_color", &underColor) ||
        !ReadColor(message, "under_back_color", &underBackColor) ||
        !ReadBool(message, "under_thick", &thick)) {
        LogError("Received scene ime set event with missing fields.");
        return;
    }
    // The slot takes everything but the flag by rvalue reference, so named locals have to be
    // passed with std::move to bind at all. The order of the three ranges matters, since they
    // share one type and a swap would still compile.
    handlers_.onImeSetComposition(std::move(text), std::move(replacement), std::move(selection),
                                  std::move(underline), std::move(underColor),
                                  std::move(underBackColor), thick);
}

void SceneMessageHandler::ReadImeCommit(const json::Value& message) {
    qel::basic_string text;
    Range replacement;
    int32_t cursor = 0;
    // The range members are named "replace_from" and "replace_to" here, but "replacement_from" and
    // "replacement_to" in ImeSet. The cursor position is signed and may be negative.
    if (!ReadString(message, "text", &text) ||
        !ReadInt(message, "replace_from", &replacement.from) ||
        !ReadInt(message, "replace_to", &replacement.to) ||
        !ReadInt(message, "relative_cursor_pos", &cursor)) {
        LogError("Received scene ime commit event with missing fields.");
        return;
    }
    handlers_.onImeCommitText(std::move(text), std::move(replacement), cursor);
}

void SceneMessageHandler::ReadImeFinish(const json::Value& message) {
    bool keepSelection = false;
    // A message without "keep_selection" is dropped and not read as false, so the composition is
    // not finished by it.
    if (!ReadBool(message, "keep_selection", &keepSelection)) {
        LogError("Received scene ime finish event with missing fields.");
        return;
    }
    handlers_.onImeFinishComposing(keepSelection);
}

void SceneMessageHandler::ReadSceneUserMessage(const json::Value& message) {
    qel::basic_string text;
    // An empty "msg" still reaches the slot.
    if (!ReadString(message, "msg", &text)) {
        LogError("Received scene user message with missing fields.");
        return;
    }
    handlers_.onUserMessage(std::move(text));
}

// Writers.

void SceneMessageHandler::Begin(SceneMessageType type) {
    // Each Write method starts here, so every message carries the "type" member that the receiver
    // chooses by. As writer_ is shared, one message has to reach Finish before the next begins;
    // otherwise their members would mix.
    writer_.AddInt("type", static_cast<int32_t>(type));
}

void SceneMessageHandler::AddRect(const char* name, const Rect& rect) {
    // The array takes its memory from the writer's own allocator, as RapidJSON expects of a value
    // that joins a document.
    json::Value array = RectArray(rect, writer_.GetAllocator());
    writer_.AddValue(name, array);
}

qel::basic_string SceneMessageHandler::Finish() {
    return writer_.ToString();
}

qel::basic_string SceneMessageHandler::WriteServiceReady() {
    Begin(SceneMessageType::ServiceReady);
    return Finish();
}

qel::basic_string SceneMessageHandler::WriteAddTexture(int32_t id, const Rect& rect,
                                                       uint64_t handle) {
    Begin(SceneMessageType::AddTexture);
    writer_.AddInt("id", id);
    writer_.AddInt("x_pos", rect.x);
    writer_.AddInt("y_pos", rect.y);
    writer_.AddInt("width", rect.width);
    writer_.AddInt("height", rect.height);
    // Written as an unsigned 64-bit number so that no bit of the handle is lost. A receiver that
    // keeps JSON numbers as doubles would be exact only up to 2^53.
    writer_.AddUInt64("handle", handle);
    return Finish();
}

qel::basic_string SceneMessageHandler::WriteResizeBufferTexture(int32_t id, const Vec2D& size,
                                                                int32_t reqId) {
    Begin(SceneMessageType::ResizeBufferTexture);
    writer_.AddInt("id", id);
    writer_.AddInt("width", size.x);
    writer_.AddInt("height", size.y);
    // ReadResizeBufferTextureCompleted reads "id" and "reqId" back, which lets an answer be
    // matched to this request.
    writer_.AddInt("reqId", reqId);
    return Finish();
}

qel::basic_string SceneMessageHandler::WriteResizeSharedTexture(int32_t id, const Vec2D& size,
                                                                uint64_t handle) {
    Begin(SceneMessageType::ResizeSharedTexture);
    writer_.AddInt("id", id);
    writer_.AddInt("width", size.x);
    writer_.AddInt("height", size.y);
    // This form carries a handle where the buffer form carries a "reqId".
    writer_.AddUInt64("handle", handle);
    return Finish();
}

qel::basic_string SceneMessageHandler::WriteRepositionTexture(int32_t id, const Vec2D& position) {
    Begin(SceneMessageType::RepositionTexture);
    writer_.AddInt("id", id);
    writer_.AddInt("x_pos", position.x);
    writer_.AddInt("y_pos", position.y);
    return Finish();
}

qel::basic_string SceneMessageHandler::WriteUpdateBufferTexture(int32_t id, const Rect& rect) {
    Begin(SceneMessageType::UpdateBufferTexture);
    writer_.AddInt("id", id);
    // The rectangle goes out as four members with names of their own, neither as the array that
    // AddRect writes nor under the names used by WriteAddTexture.
    writer_.AddInt("rect_x", rect.x);
    writer_.AddInt("rect_y", rect.y);
    writer_.AddInt("rect_w", rect.width);
    writer_.AddInt("rect_h", rect.height);
    return Finish();
}

qel::basic_string SceneMessageHandler::WriteRemoveTexture(int32_t id) {
    Begin(SceneMessageType::RemoveTexture);
    writer_.AddInt("id", id);
    return Finish();
}

qel::basic_string SceneMessageHandler::WriteChangeTextureOrder(int32_t texFrom, int32_t texTo) {
    Begin(SceneMessageType::ChangeTextureOrder);
    writer_.AddInt("texFrom", texFrom);
    writer_.AddInt("texTo", texTo);
    return Finish();
}

qel::basic_string SceneMessageHandler::WriteResizeComplete(int32_t reqId) {
    Begin(SceneMessageType::ResizeComplete);
    // Spelled "req_id" here, although the ResizeStart message brings the number in as "reqId".
    writer_.AddInt("req_id", reqId);
    return Finish();
}

qel::basic_string SceneMessageHandler::WriteSizeRequest(const Vec2D& size) {
    Begin(SceneMessageType::SizeRequest);
    writer_.AddInt("width", size.x);
    writer_.AddInt("height", size.y);
    return Finish();
}

qel::basic_string SceneMessageHandler::WriteSceneAssetRequest(int32_t reqId,
                                                              const qel::basic_string& key,
                                                              int32_t offset, int32_t size) {
    // The response is read with the same spelling, "req_id". Offset and size are signed 32-bit
    // numbers here, so neither can go beyond 2147483647, while the size in the response has 64
    // bits.
    Begin(SceneMessageType::SceneAssetRequest);
    writer_.AddInt("req_id", reqId);
    writer_.AddString("key", key);
    writer_.AddInt("offset", offset);
    writer_.AddInt("size", size);
    return Finish();
}

qel::basic_string SceneMessageHandler::WriteImeCompositionRangeChanged(
    const Range& selected, const qel::vector<Rect>& characterBounds) {
    Begin(SceneMessageType::ImeCompositionRangeChanged);
    json::PoolAllocator& pool = writer_.GetAllocator();
    json::Value bounds(rapidjson::kArrayType);
    // The number of items is known, so the room is taken once and the pool keeps no outgrown
    // blocks. Without any characters the member is still written, as an empty array.
    bounds.Reserve(static_cast<rapidjson::SizeType>(characterBounds.size()), pool);
    for (const Rect& rect : characterBounds) {
        json::Value item = RectArray(rect, pool);
        // PushBack moves the item into the array and leaves it null, which is why each round
        // builds a new one. Two rectangles give an array of arrays such as [[1,2,3,4],[5,6,7,8]],
        // each as x, y, width, height.
        bounds.PushBack(item, pool);
    }
    writer_.AddValue("character_bounds", bounds);
    writer_.AddInt("selected_range_from", selected.from);
    writer_.AddInt("selected_range_to", selected.to);
    return Finish();
}

qel::basic_string SceneMessageHandler::WriteImeStateChanged(
    int32_t inputType, const qel::basic_string& surroundingText) {
    Begin(SceneMessageType::ImeStateChanged);
    writer_.AddInt("input_type", inputType);
    writer_.AddString("surrounding_text", surroundingText);
    return Finish();
}

qel::basic_string SceneMessageHandler::WriteImeCompositionCanceled() {
    Begin(SceneMessageType::ImeCompositionCanceled);
    return Finish();
}

qel::basic_string SceneMessageHandler::WriteTextSelectionChanged(const qel::basic_string& text,
                                                                 int32_t offset,
                                                                 const Range& range) {
    Begin(SceneMessageType::TextSelectionChanged);
    writer_.AddString("text", text);
    writer_.AddInt("offset", offset);
    writer_.AddInt("range_from", range.from);
    writer_.AddInt("range_to", range.to);
    return Finish();
}

qel::basic_string SceneMessageHandler::WriteSelectionBoundsChanged(const Rect& anchor,
                                                                   const Rect& focus,
                                                                   bool isAnchorFirst) {
    Begin(SceneMessageType::SelectionBoundsChanged);
    // Both rectangles use the array form of RectArray. Their places in the message are fixed and
    // do not tell which end comes first; the flag does.
    AddRect("anchor_rect", anchor);
    AddRect("focus_rect", focus);
    writer_.AddBool("is_anchor_first", isAnchorFirst);
    return Finish();
}

qel::basic_string SceneMessageHandler::WriteSceneUserMessage(const qel::basic_string& msg) {
    // This type is used in both directions: Dispatch accepts the same code from the client, and
    // ReadSceneUserMessage reads the same "msg" member.
    Begin(SceneMessageType::SceneUserMessage);
    writer_.AddString("msg", msg);
    return Finish();
}

}  // namespace scene
}  // namespace vrx
