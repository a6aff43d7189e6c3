/*
 * Describes each message code as constant data: its name, its sender and its members with their
 * JSON kinds. The member lists come first, the row macros tie each list to a code and take its
 * length from the array, and the lookup at the end turns a code into a pointer to its row. The
 * lookup indexes without comparing codes, so the rows must stand in the order of SceneMessageType.
 * Nothing here changes at run time, so rows can be read from several threads without a lock.
 */
#include "scene/protocol.h"

namespace vrx {
namespace scene {

namespace {

using K = SceneMemberKind;
using D = SceneMessageDirection;

// Member lists, in the order writers emit them.
const SceneMemberInfo kAddBufferTextureCompleted[] = {{"id", K::Int32}, {"success", K::Bool}};
// The strings are the JSON member names, so their spelling is part of the protocol: reqId here, in
// kResizeStart and in kResizeBufferTexture, but req_id in kResizeComplete and both asset messages.
const SceneMemberInfo kResizeBufferTextureCompleted[] = {
    {"id", K::Int32}, {"reqId", K::Int32}, {"success", K::Bool}};
const SceneMemberInfo kResizeStart[] = {
    {"reqId", K::Int32}, {"width", K::Int32}, {"height", K::Int32}};
// The kind fixes only the integer type. That event_type must be 0 or 1 is not recorded here, so a
// reader of the table has to check it separately.
const SceneMemberInfo kKeyboardEvent[] = {{"key_code", K::Int32},
                                          {"event_type", K::Int32},
                                          {"character", K::Int32},
                                          {"modifiers", K::UInt32}};
const SceneMemberInfo kCharacterEvent[] = {{"character", K::Int32}, {"modifiers", K::UInt32}};
const SceneMemberInfo kMouseMoveEvent[] = {
    {"x_pos", K::Int32}, {"y_pos", K::Int32}, {"modifiers", K::UInt32}};
const SceneMemberInfo kMouseButtonEvent[] = {{"button", K::Int32},
                                             {"event_type", K::Int32},
                                             {"x_pos", K::Int32},
                                             {"y_pos", K::Int32},
                                             {"modifiers", K::UInt32}};
const SceneMemberInfo kMouseWheelEvent[] = {
    {"delta", K::Int32}, {"x_pos", K::Int32}, {"y_pos", K::Int32}, {"modifiers", K::UInt32}};
// size is unsigned 64-bit here, while the size in kSceneAssetRequest is a signed 32-bit integer.
const SceneMemberInfo kSceneAssetResponse[] = {
    {"req_id", K::Int32}, {"guid", K::String}, {"size", K::UInt64}};
// Three ranges are flattened into from/to pairs. The colours are single 0xAARRGGBB integers and
// need the unsigned kind: opaque black, 0xFF000000, is 4278190080, above the int32_t maximum of
// 2147483647.
const SceneMemberInfo kImeSet[] = {
    {"text", K::String},       {"replacement_from", K::Int32}, {"replacement_to", K::Int32},
    {"select_from", K::Int32}, {"select_to", K::Int32},        {"under_from", K::Int32},
    {"under_to", K::Int32},    {"under_color", K::UInt32},     {"under_back_color", K::UInt32},
    {"under_thick", K::Bool},
};
// The range members are called replace_from and replace_to here, but replacement_from and
// replacement_to in kImeSet.
const SceneMemberInfo kImeCommit[] = {{"text", K::String},
                                      {"replace_from", K::Int32},
                                      {"replace_to", K::Int32},
                                      {"relative_cursor_pos", K::Int32}};
const SceneMemberInfo kImeFinish[] = {{"keep_selection", K::Bool}};
const SceneMemberInfo kAddTexture[] = {{"id", K::Int32},     {"x_pos", K::Int32},
                                       {"y_pos", K::Int32},  {"width", K::Int32},
                                       {"height", K::Int32}, {"handle", K::UInt64}};
// Carries a reqId where kResizeSharedTexture carries a handle; ResizeBufferTextureCompleted has
// members of the same names, id and reqId, for the answer.
const SceneMemberInfo kResizeBufferTexture[] = {
    {"id", K::Int32}, {"width", K::Int32}, {"height", K::Int32}, {"reqId", K::Int32}};
const SceneMemberInfo kResizeSharedTexture[] = {
    {"id", K::Int32}, {"width", K::Int32}, {"height", K::Int32}, {"handle", K::UInt64}};
const SceneMemberInfo kRepositionTexture[] = {
    {"id", K::Int32}, {"x_pos", K::Int32}, {"y_pos", K::Int32}};
// This rectangle travels as four flat integers, unlike the Rect and RectList members further down,
// which are arrays.
const SceneMemberInfo kUpdateBufferTexture[] = {{"id", K::Int32},
                                                {"rect_x", K::Int32},
                                                {"rect_y", K::Int32},
                                                {"rect_w", K::Int32},
                                                {"rect_h", K::Int32}};
const SceneMemberInfo kRemoveTexture[] = {{"id", K::Int32}};
const SceneMemberInfo kChangeTextureOrder[] = {{"texFrom", K::Int32}, {"texTo", K::Int32}};
const SceneMemberInfo kResizeComplete[] = {{"req_id", K::Int32}};
const SceneMemberInfo kSizeRequest[] = {{"width", K::Int32}, {"height", K::Int32}};
const SceneMemberInfo kSceneAssetRequest[] = {
    {"req_id", K::Int32}, {"key", K::String}, {"offset", K::Int32}, {"size", K::Int32}};
// character_bounds nests arrays: two rectangles could read [[0,0,8,16],[8,0,8,16]], each as x, y,
// width, height.
const SceneMemberInfo kImeCompositionRangeChanged[] = {{"character_bounds", K::RectList},
                                                       {"selected_range_from", K::Int32},
                                                       {"selected_range_to", K::Int32}};
const SceneMemberInfo kImeStateChanged[] = {{"input_type", K::Int32},
                                            {"surrounding_text", K::String}};
const SceneMemberInfo kTextSelectionChanged[] = {
    {"text", K::String}, {"offset", K::Int32}, {"range_from", K::Int32}, {"range_to", K::Int32}};
const SceneMemberInfo kSelectionBoundsChanged[] = {
    {"anchor_rect", K::Rect}, {"focus_rect", K::Rect}, {"is_anchor_first", K::Bool}};
const SceneMemberInfo kSceneUserMessage[] = {{"msg", K::String}};

// N is deduced from the array's type, so adding a member to a list updates its row's count;
// kKeyboardEvent gives 4. A plain pointer or nullptr does not compile here.
template <int N>
constexpr int32_t Count(const SceneMemberInfo (&)[N]) {
    return N;
}

// #name makes the text from the enumerator itself, so renaming one renames both. members must be
// an array, as it serves both as the row's pointer and as Count's argument.
#define VRX_ROW(name, direction, members) \
    { SceneMessageType::name, #name, direction, members, Count(members) }
// For messages that have no member beside "type". The null list goes with a count of 0, so loop by
// memberCount and do not dereference members first.
#define VRX_EMPTY_ROW(name, direction) \
    { SceneMessageType::name, #name, direction, nullptr, 0 }

// Indexed by code.
const SceneMessageInfo kMessages[kSceneMessageTypeCount] = {
    VRX_EMPTY_ROW(Shutdown, D::ClientToHost),
    VRX_ROW(AddBufferTextureCompleted, D::ClientToHost, kAddBufferTextureCompleted),
    VRX_ROW(ResizeBufferTextureCompleted, D::ClientToHost, kResizeBufferTextureCompleted),
    VRX_ROW(ResizeStart, D::ClientToHost, kResizeStart),
    VRX_ROW(KeyboardEvent, D::ClientToHost, kKeyboardEvent),
    VRX_ROW(CharacterEvent, D::ClientToHost, kCharacterEvent),
    VRX_ROW(MouseMoveEvent, D::ClientToHost, kMouseMoveEvent),
    VRX_ROW(MouseButtonEvent, D::ClientToHost, kMouseButtonEvent),
    VRX_ROW(MouseWheelEvent, D::ClientToHost, kMouseWheelEvent),
    VRX_ROW(SceneAssetResponse, D::ClientToHost, kSceneAssetResponse),
    VRX_ROW(ImeSet, D::ClientToHost, kImeSet),
    VRX_ROW(ImeCommit, D::ClientToHost, kImeCommit),
    VRX_ROW(ImeFinish, D::ClientToHost, kImeFinish),
    VRX_EMPTY_ROW(ImeCancel, D::ClientToHost),
    VRX_EMPTY_ROW(ServiceReady, D::HostToClient),
    VRX_ROW(AddTexture, D::HostToClient, kAddTexture),
    VRX_ROW(ResizeBufferTexture, D::HostToClient, kResizeBufferTexture),
    VRX_ROW(ResizeSharedTexture, D::HostToClient, kResizeSharedTexture),
    VRX_ROW(RepositionTexture, D::HostToClient, kRepositionTexture),
    VRX_ROW(UpdateBufferTexture, D::HostToClient, kUpdateBufferTexture),
    VRX_ROW(RemoveTexture, D::HostToClient, kRemoveTexture),
    VRX_ROW(ChangeTextureOrder, D::HostToClient, kChangeTextureOrder),
    VRX_ROW(ResizeComplete, D::HostToClient, kResizeComplete),
    VRX_ROW(SizeRequest, D::HostToClient, kSizeRequest),
    VRX_ROW(SceneAssetRequest, D::HostToClient, kSceneAssetRequest),
    VRX_ROW(ImeCompositionRangeChanged, D::HostToClient, kImeCompositionRangeChanged),
    VRX_ROW(ImeStateChanged, D::HostToClient, kImeStateChanged),
    VRX_EMPTY_ROW(ImeCompositionCanceled, D::HostToClient),
    VRX_ROW(TextSelectionChanged, D::HostToClient, kTextSelectionChanged),
    VRX_ROW(SelectionBoundsChanged, D::HostToClient, kSelectionBoundsChanged),
    VRX_ROW(SceneUserMessage, D::Both, kSceneUserMessage),
};

#undef VRX_ROW
#undef VRX_EMPTY_ROW

}  // namespace

// The row belongs to the static table: it stays valid for the whole run and must not be freed.
const SceneMessageInfo* FindSceneMessageInfo(int32_t code) {
    // code is signed, so negative values need their own test; 30 is the last code accepted and 31
    // the first refused.
    if (code < 0 || code >= kSceneMessageTypeCount) {
        return nullptr;
    }
    // Code 15 yields the sixteenth row, AddTexture. The array's size is fixed by
    // kSceneMessageTypeCount, so raising that without adding a row still compiles and leaves a
    // zeroed last row, with a null name and type Shutdown, which would be returned here as if it
    // were valid.
    return &kMessages[code];
}

}  // namespace scene
}  // namespace vrx
