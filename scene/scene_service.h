#pragma once

// The browser process's link to the scene client. The service announces itself (ServiceReady)
// when it is created, then, on every Update of the service loop, runs the work queued since the
// last pass (everything it sends is queued and written there, in order), watches the client
// process, reads the client's messages and dispatches them to the callbacks, and reports the end
// of the link once through onDisconnect.
//
// Threads: Update, the texture operations, the getters and every callback run on the service
// loop's thread; the other sending operations only queue work and may be called from any thread.
// Lock order: main lock, then texture-list lock, then task lock.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/qel/string.h"
#include "core/qel/vector.h"
#include "core/qz/copyable_function.h"
#include "core/qz/sync.h"
#include "crash/crash_handler.h"
#include "crash/crash_report_parameters.h"
#include "scene/message_channel.h"
#include "scene/protocol.h"
#include "scene/scene_message_handler.h"

namespace vrx {
namespace scene {

class FrameWriter;

// Results of the texture operations.
constexpr int32_t kTextureSuccess = 0;
constexpr int32_t kTextureNotFound = 1;
constexpr int32_t kTextureFailure = 3;

// Consecutive failed writes tolerated; one more disconnects at the next successful read.
constexpr int32_t kMaxWriteFailures = 5;
// Consecutive failed reads after which the message file counts as damaged (about a second at the
// loop's 10 ms tick) and the link is given up.
constexpr int32_t kMaxReadFailures = 100;
// The client process is tested at most this often.
constexpr int64_t kLivenessIntervalNs = 1000000000;

struct SceneServiceCallbacks {
    qzCopyableFunction<void()> onDisconnect;
    qzCopyableFunction<void(CrashReportParameters&)> onCrashReport;
    qzCopyableFunction<void(Vec2D&& size)> onResize;
    qzCopyableFunction<void(uint32_t textureId)> onTextureAllocationFailed;
    qzCopyableFunction<void(int32_t keyCode, InputEventType eventType, int32_t character,
                            uint32_t modifiers)>
        onKeyboardEvent;
    qzCopyableFunction<void(int32_t character, uint32_t modifiers)> onCharacterEvent;
    qzCopyableFunction<void(Vec2D&& position, uint32_t modifiers)> onMouseMoveEvent;
    qzCopyableFunction<void(MouseButton button, InputEventType eventType, Vec2D&& position,
                            uint32_t modifiers)>
        onMouseButtonEvent;
    qzCopyableFunction<void(int32_t delta, Vec2D&& position, uint32_t modifiers)> onMouseWheelEvent;
    // Optional.
    qzCopyableFunction<void(uint32_t requestId, const uint8_t* bytes, uint64_t length)> onAssetData;
    qzCopyableFunction<void(qel::basic_string&& text, Range&& replacement, Range&& selection,
                            Range&& underline, Color&& underlineColor,
                            Color&& underlineBackgroundColor, bool thick)>
        onImeSetComposition;
    qzCopyableFunction<void(qel::basic_string&& text, Range&& replacement,
                            int32_t relativeCursorPosition)>
        onImeCommitText;
    qzCopyableFunction<void(bool keepSelection)> onImeFinishComposing;
    qzCopyableFunction<void()> onImeCancelComposition;
    qzCopyableFunction<void(qel::basic_string&& text)> onUserMessage;
};

class SceneService {
public:
    // The service of this command line, announced to the client, or null (after logging).
    static std::unique_ptr<SceneService> Create(int32_t argc, const char* const* argv,
                                                const SceneServiceCallbacks& callbacks);

    virtual ~SceneService() = default;
    virtual void Update() = 0;
    virtual Vec2D GetSize() = 0;
    virtual uint64_t GetBufferSize(uint32_t textureId) = 0;
    virtual qel::basic_string GetCachePath() = 0;
    virtual bool UsesSharedTexture() = 0;
    virtual uint64_t GetGpuLuid() = 0;
    // 0 success, 3 failure (out id 0).
    virtual int32_t AddTexture(const Rect& rect, uint64_t handle, uint32_t& outId) = 0;
    // 0 success, 3 failure. frame: the whole frame at the texture's size, 4 bytes a pixel.
    virtual int32_t UpdateTexture(uint32_t textureId, const Rect& dirty, const void* frame) = 0;
    // 0 success, 1 no such BufferTexture, 3 failure.
    virtual int32_t ResizeTexture(uint32_t textureId, const Vec2D& size, uint64_t handle) = 0;
    virtual void RepositionTexture(uint32_t textureId, const Vec2D& position) = 0;
    virtual void ChangeTextureOrder(uint32_t textureFrom, uint32_t textureTo) = 0;
    virtual void RemoveTexture(uint32_t textureId) = 0;
    virtual uint32_t RequestAsset(const qel::basic_string& key, uint64_t offset, uint64_t size) = 0;
    virtual void RequestSize(const Vec2D& size) = 0;
    virtual void OnImeCompositionRangeChanged(const Range& selected,
                                              qel::vector<Rect>&& characterBounds) = 0;
    virtual void OnImeStateChanged(int32_t inputType, const qel::basic_string& surroundingText) = 0;
    virtual void OnImeCompositionCanceled() = 0;
    virtual void OnTextSelectionChanged(qel::basic_string&& text, int32_t offset,
                                        const Range& range) = 0;
    virtual void OnSelectionBoundsChanged(const Rect& anchor, const Rect& focus,
                                          bool anchorFirst) = 0;
    virtual void SendUserMessage(const qel::basic_string& text) = 0;
    virtual void FillCrashReportParameters(CrashReportParameters& parameters) = 0;
};

// What the browser service calls: SceneService::Create.
std::unique_ptr<SceneService> CreateSceneService(int32_t argc, const char* const* argv,
                                                 const SceneServiceCallbacks& callbacks);

class SceneServiceOutImpl final : public SceneService {
public:
    explicit SceneServiceOutImpl(const SceneServiceCallbacks& callbacks);
    ~SceneServiceOutImpl() override;
    SceneServiceOutImpl(const SceneServiceOutImpl&) = delete;
    SceneServiceOutImpl& operator=(const SceneServiceOutImpl&) = delete;

    bool Init(int32_t argc, const char* const* argv);
    bool ApplyCommandLine(int32_t argc, const char* const* argv);

    void Update() override;
    Vec2D GetSize() override { return sceneSize_; }
    uint64_t GetBufferSize(uint32_t textureId) override;
    qel::basic_string GetCachePath() override { return cachePath_; }
    bool UsesSharedTexture() override { return useSharedTexture_; }
    uint64_t GetGpuLuid() override { return gpuLuid_; }
    int32_t AddTexture(const Rect& rect, uint64_t handle, uint32_t& outId) override;
    int32_t UpdateTexture(uint32_t textureId, const Rect& dirty, const void* frame) override;
    int32_t ResizeTexture(uint32_t textureId, const Vec2D& size, uint64_t handle) override;
    void RepositionTexture(uint32_t textureId, const Vec2D& position) override;
    void ChangeTextureOrder(uint32_t textureFrom, uint32_t textureTo) override;
    void RemoveTexture(uint32_t textureId) override;
    uint32_t RequestAsset(const qel::basic_string& key, uint64_t offset, uint64_t size) override;
    void RequestSize(const Vec2D& size) override;
    void OnImeCompositionRangeChanged(const Range& selected,
                                      qel::vector<Rect>&& characterBounds) override;
    void OnImeStateChanged(int32_t inputType, const qel::basic_string& surroundingText) override;
    void OnImeCompositionCanceled() override;
    void OnTextSelectionChanged(qel::basic_string&& text, int32_t offset,
                                const Range& range) override;
    void OnSelectionBoundsChanged(const Rect& anchor, const Rect& focus, bool anchorFirst) override;
    void SendUserMessage(const qel::basic_string& text) override;
    void FillCrashReportParameters(CrashReportParameters& parameters) override;

    // Queues one piece of work for the next Update; any thread.
    void PostTask(qzCopyableFunction<void()>&& task);
    // Writes one message now (loop thread).
    void SendMessage(const qel::basic_string& text);

    // Hooks of the codec, run inside Update.
    void OnShutdown();
    void OnResizeStart(int32_t requestId, Vec2D&& size);
    void OnAddBufferTextureCompleted(int32_t textureId, bool success);
    void OnResizeBufferTextureCompleted(int32_t textureId, int32_t requestId, bool success);
    void OnSceneAssetResponse(int32_t requestId, qel::basic_string&& guid, uint64_t size);

    // State, for the owner's checks and for tests.
    bool IsConnected() const { return connected_.load() == 1; }
    int32_t GetWriteFailures() const { return writeFailures_; }
    int32_t GetReadFailures() const { return readFailures_; }
    uint32_t GetClient() const { return client_; }
    uint32_t GetUid() const { return uid_; }
    uint32_t GetOwnProcessId() const { return ownProcessId_; }
    ShmemMessageChannel* GetChannel() const { return channel_; }
    // The image-buffer file of a BufferTexture, empty when none.
    qel::basic_string GetBufferFileName(uint32_t textureId);
    // Whether the client process is held by a handle (rather than tested by id).
    bool HoldsClientProcess() const { return clientProcess_ != nullptr; }
    // Makes the next Update test liveness (tests).
    void ExpireLivenessCheck() { lastLivenessCheckNs_ = INT64_MIN / 2; }

private:
    struct BufferTexture {
        uint32_t id;
        FrameWriter* writer;  // owned
    };

    SceneServiceHandlers BuildServiceHandlers();
    // Ends the link once: onDisconnect runs for the first cause only.
    void Disconnect();
    // The liveness test when one is due (at most once a second): true, after disconnecting,
    // when the client is gone.
    bool ClientFoundGone();
    // After a failed transfer: disconnects when the channel gave up a wait because the client
    // is gone.
    bool DisconnectWhenPeerFoundGone();
    // Writes the texts gathered while the tasks ran.
    void WriteBatch();
    bool IsClientAlive();
    BufferTexture* FindBufferTexture(uint32_t textureId);
    void EraseBufferTexture(uint32_t textureId);
    void ClearBufferTextures();

    SceneServiceCallbacks callbacks_;
    std::unique_ptr<SceneMessageHandler> codec_;
    qzLock mainLock_;
    qzLock textureLock_;
    qzLock taskLock_;
    qel::vector<qzCopyableFunction<void()>> pendingTasks_;
    qel::vector<qzCopyableFunction<void()>> runningTasks_;
    uint32_t client_ = 0;
    uint32_t uid_ = 0;
    uint32_t lastTextureId_ = 0;
    bool generateCrashReport_ = false;
    bool showCrashDialog_ = false;
    bool triggerServiceDebugCrashOnLaunch_ = false;
    bool useSharedTexture_ = false;
    uint64_t gpuLuid_ = 0;
    qel::basic_string cachePath_;
    qel::basic_string vornhaleErrorPath_;
    qel::basic_string crashReportPath_;
    std::atomic<int32_t> connected_{0};
    int64_t lastLivenessCheckNs_ = 0;
    Vec2D sceneSize_;
    qel::vector<BufferTexture> bufferTextures_;
    ShmemMessageChannel* channel_ = nullptr;  // owned
    std::unique_ptr<CrashHandler> crashHandler_;
    int32_t writeFailures_ = 0;
    qel::vector<qel::basic_string> receivedMessages_;
    // Texts sent while Update runs the tasks, written together afterwards.
    bool batching_ = false;
    qel::vector<qel::basic_string> batch_;
    qel::vector<ShmemBytes> batchPieces_;
    qel::vector<bool> batchSent_;
    int32_t readFailures_ = 0;
    uint32_t ownProcessId_ = 0;
    void* clientProcess_ = nullptr;  // owned process handle, null when only the id is known
};

// The platform parts of the service, one form per platform.
namespace scene_service_detail {
enum class ProcessState { kRunning, kGone, kUnknown };
uint32_t CurrentProcessId();
// A handle that keeps the process's identity (so that a reused id cannot pass for it), or null
// when it cannot be opened.
void* OpenClientProcess(uint32_t processId);
ProcessState QueryClientProcess(void* handle);
void CloseClientProcess(void* handle);
}  // namespace scene_service_detail

}  // namespace scene
}  // namespace vrx
