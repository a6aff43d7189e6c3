/*
 * Runs the service end of a message link to one client process. Outgoing operations queue
 * closures; each Update takes the whole queue, runs it, writes the resulting texts as one batch,
 * then checks the client, reads its messages and passes them to the codec. The codec calls either
 * this object's hooks or the owner's callbacks directly. The atomic connected_ gates both sending
 * and reading: Init sets it once the channel exists, and the first Disconnect clears it. Create
 * hands out a service only after Init has succeeded.
 */
#include "scene/scene_service.h"

#include <limits>

#include "core/json/object_writer.h"
#include "core/log/log.h"
#include "core/qz/format.h"
#include "core/qz/time.h"
#include "scene/asset_buffer.h"
#include "scene/command_line.h"
#include "scene/frame_writer.h"

namespace vrx {
namespace scene {

namespace {

constexpr const char* kChannel = "VRX_Scene";

int64_t NowNs() {
    // Only differences between two of these readings are used, to space out the liveness tests.
    return static_cast<int64_t>(
        qzTicksToNanoseconds(static_cast<uint64_t>(qzGetPerformanceCounter())));
}

// A slot the owner left empty answers nothing; the codec calls its slots without a test.
template <class R, class... Args>
qzCopyableFunction<R(Args...)> OrNothing(const qzCopyableFunction<R(Args...)>& slot) {
    // The choice is made once, while the handler table is built, not at each event.
    if (slot) {
        return slot;
    }
    return [](Args...) {};
}

bool FitsInt32(uint64_t value) {
    // Comparing as unsigned 64-bit values means nothing is narrowed before the test: 2147483647
    // passes, 2147483648 does not.
    return value <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
}

}  // namespace

std::unique_ptr<SceneService> SceneService::Create(int32_t argc, const char* const* argv,
                                                   const SceneServiceCallbacks& callbacks) {
    // Owned before Init runs, so when Init fails halfway the destructor releases whatever was
    // already opened.
    std::unique_ptr<SceneServiceOutImpl> service(new SceneServiceOutImpl(callbacks));
    if (!service->Init(argc, argv)) {
        return nullptr;
    }
    return service;
}

std::unique_ptr<SceneService> CreateSceneService(int32_t argc, const char* const* argv,
                                                 const SceneServiceCallbacks& callbacks) {
    return SceneService::Create(argc, argv, callbacks);
}

SceneServiceOutImpl::SceneServiceOutImpl(const SceneServiceCallbacks& callbacks)
    : callbacks_(callbacks) {
    // Building the table reads callbacks_, which the initializer list has already filled. The
    // closures are only stored here, so none of them runs before the locks below are initialized.
    codec_.reset(new SceneMessageHandler(BuildServiceHandlers()));
    qzInitializeLock(&mainLock_);
    qzInitializeLock(&textureLock_);
    qzInitializeLock(&taskLock_);
}

SceneServiceHandlers SceneServiceOutImpl::BuildServiceHandlers() {
    SceneServiceHandlers handlers;
    // These closures hold a raw this. They live in codec_, which this object owns and destroys
    // itself, and the class cannot be copied, so the pointer does not outlive its target.
    handlers.onShutdown = [this]() { OnShutdown(); };
    handlers.onResizeStart = [this](int32_t requestId, Vec2D&& size) {
        OnResizeStart(requestId, std::move(size));
    };
    handlers.onAddBufferTextureCompleted = [this](int32_t id, bool success) {
        OnAddBufferTextureCompleted(id, success);
    };
    handlers.onResizeBufferTextureCompleted = [this](int32_t id, int32_t requestId, bool success) {
        OnResizeBufferTextureCompleted(id, requestId, success);
    };
    // Input, IME and user-message events need no state of the service, so they go from the codec
    // straight to the owner.
    handlers.onKeyboardEvent = OrNothing(callbacks_.onKeyboardEvent);
    handlers.onCharacterEvent = OrNothing(callbacks_.onCharacterEvent);
    handlers.onMouseMoveEvent = OrNothing(callbacks_.onMouseMoveEvent);
    handlers.onMouseButtonEvent = OrNothing(callbacks_.onMouseButtonEvent);
    handlers.onMouseWheelEvent = OrNothing(callbacks_.onMouseWheelEvent);
    handlers.onSceneAssetResponse = [this](int32_t requestId, qel::basic_string&& guid,
                                           uint64_t size) {
        OnSceneAssetResponse(requestId, std::move(guid), size);
    };
    handlers.onImeSetComposition = OrNothing(callbacks_.onImeSetComposition);
    handlers.onImeCommitText = OrNothing(callbacks_.onImeCommitText);
    handlers.onImeFinishComposing = OrNothing(callbacks_.onImeFinishComposing);
    handlers.onImeCancelComposition = OrNothing(callbacks_.onImeCancelComposition);
    handlers.onUserMessage = OrNothing(callbacks_.onUserMessage);
    return handlers;
}

SceneServiceOutImpl::~SceneServiceOutImpl() {
    receivedMessages_.FreeStorage();
    // The crash handler's callback reaches callbacks_ through this object, so it goes while both
    // are still intact. The destructor does not call Disconnect, so onDisconnect does not run from
    // here.
    crashHandler_.reset();
    // The channel's peer test reads clientProcess_, so the channel must be gone before that handle
    // is closed.
    DeleteOwned(channel_);
    channel_ = nullptr;
    scene_service_detail::CloseClientProcess(clientProcess_);
    clientProcess_ = nullptr;
    ClearBufferTextures();
    cachePath_ = qel::basic_string();
    vornhaleErrorPath_ = qel::basic_string();
    crashReportPath_ = qel::basic_string();
    // Queued work is dropped unrun: nothing reaches the client on destruction.
    runningTasks_.FreeStorage();
    pendingTasks_.FreeStorage();
    codec_.reset();
    callbacks_ = SceneServiceCallbacks();
    // The locks go last, after the queues and textures they belong to.
    qzDestroyLock(&taskLock_);
    qzDestroyLock(&textureLock_);
    qzDestroyLock(&mainLock_);
}

bool SceneServiceOutImpl::ApplyCommandLine(int32_t argc, const char* const* argv) {
    const ServiceCommandLine options = ParseServiceCommandLine(argc, argv);
    client_ = static_cast<uint32_t>(options.client);
    uid_ = static_cast<uint32_t>(options.uid);
    sceneSize_ = Vec2D(options.width, options.height);
    cachePath_ = options.cachePath;
    vornhaleErrorPath_ = options.vornhaleErrorPath;
    crashReportPath_ = options.crashReportPath;
    generateCrashReport_ = options.generateCrashReport;
    showCrashDialog_ = options.showCrashDialog;
    triggerServiceDebugCrashOnLaunch_ = options.triggerServiceDebugCrashOnLaunch;
    useSharedTexture_ = options.useSharedTexture;
    gpuLuid_ = options.gpuLuid;
    // A zero in either id rejects the command line, though the settings above have been stored by
    // then. Both ids form the channel name, and the client id also selects the process to watch.
    return client_ != 0 && uid_ != 0;
}

bool SceneServiceOutImpl::Init(int32_t argc, const char* const* argv) {
    if (!ApplyCommandLine(argc, argv)) {
        VRX_LOG(ERROR, kChannel, "Failed to process service command line");
        return false;
    }

    CrashHandlerConfig config;
    config.crashReport = generateCrashReport_;
    config.crashDialog = showCrashDialog_;
    SceneService* self = this;
    config.callback = [self](CrashReportParameters& parameters) {
        self->FillCrashReportParameters(parameters);
    };
    config.reporterDirectory = vornhaleErrorPath_;
    config.reportBaseDirectory = crashReportPath_;
    // Created before the channel, so it is already in place for the rest of Init, including the
    // deliberate crash at its end.
    crashHandler_ = CrashHandler::Create(config);

    char channelName[512];
    // Client 4120 with uid 7 gives "4120_7". The casts make an id above 2147483647 print as a
    // negative number, so the other end has to form the name the same way. Two 32-bit numbers, the
    // underscore and the terminator need 24 bytes at most.
    qzSNPrintf(channelName, sizeof channelName, "%d_%d", static_cast<int32_t>(client_),
               static_cast<int32_t>(uid_));
    ownProcessId_ = scene_service_detail::CurrentProcessId();
    channel_ = ShmemMessageChannel::Create(ownProcessId_, channelName);
    if (channel_ == nullptr) {
        return false;
    }
    channel_->SetTargetProcess(client_);
    // Held from the start: a test by id alone would take a new process that got the client's
    // id for the client.
    clientProcess_ = scene_service_detail::OpenClientProcess(client_);
    // Whoever else holds a lock of the link (a dead holder releases it) must not keep the loop
    // waiting once the client is gone.
    channel_->SetPeerTest([this]() { return IsClientAlive(); });
    // Must precede the announcement below, because SendMessage drops texts while connected_ is not
    // 1. Starting the liveness clock here puts the first timed test at least a second after this
    // point.
    connected_.store(1);
    lastLivenessCheckNs_ = NowNs();

    // batching_ is still false, so this is written at once instead of waiting for the first
    // Update. A failed write is counted in writeFailures_ but does not make Init return false.
    SendMessage(codec_->WriteServiceReady());

    if (triggerServiceDebugCrashOnLaunch_) {
        // Raised after ServiceReady has been sent, so the crash happens on a link that has already
        // been announced.
        RaiseNoncontinuableException();
    }
    return true;
}

void SceneServiceOutImpl::Disconnect() {
    // exchange returns the old value, so only the call that turns 1 into 0 runs the callback. The
    // channel and the process handle stay open until destruction, which lets a caller further up
    // the stack go on using them.
    if (connected_.exchange(0) == 1 && callbacks_.onDisconnect) {
        callbacks_.onDisconnect();
    }
}

bool SceneServiceOutImpl::IsClientAlive() {
    if (clientProcess_ != nullptr) {
        // A definite answer from the handle settles it. With no handle, or with kUnknown, the test
        // falls back to the channel's own check of its target; having no channel counts as gone.
        const scene_service_detail::ProcessState state =
            scene_service_detail::QueryClientProcess(clientProcess_);
        if (state == scene_service_detail::ProcessState::kGone) {
            return false;
        }
        if (state == scene_service_detail::ProcessState::kRunning) {
            return true;
        }
    }
    return channel_ != nullptr && channel_->IsTargetAlive();
}

void SceneServiceOutImpl::Update() {
    // Held for the whole pass, so the tasks, the hooks and the owner's callbacks called below all
    // run under the main lock.
    qzLockGuard mainGuard(&mainLock_);
    {
        qzLockGuard taskGuard(&taskLock_);
        // The task lock covers only the swap, so a running task can call PostTask without
        // deadlock. runningTasks_ was cleared by the previous pass, so the pending list becomes
        // empty. If task A posts C while A and B are running, C waits for the next Update.
        pendingTasks_.swap(runningTasks_);
    }
    // The texts the tasks send are gathered and written in one locked update of the client's
    // inbox; each still succeeds or fails as its own write would.
    batching_ = true;
    for (uint64_t i = 0; i < runningTasks_.size(); ++i) {
        runningTasks_[i]();
    }
    batching_ = false;
    runningTasks_.clear();
    WriteBatch();

    // Tested after the tasks because they run even on a dead link, where SendMessage drops their
    // texts, and because WriteBatch itself may just have disconnected.
    if (connected_.load() != 1) {
        return;
    }

    if (ClientFoundGone()) {
        return;
    }

    if (channel_->Receive(&receivedMessages_) != 0) {
        VRX_LOG(ERROR, kChannel, "Failed to read message from shared memory.");
        if (DisconnectWhenPeerFoundGone()) {
            return;
        }
        // A message file that keeps failing (damaged by the client, say) would otherwise leave
        // the host running on a dead link for ever.
        if (++readFailures_ >= kMaxReadFailures) {
            VRX_LOG(ERROR, kChannel, "Shmem read errors exceeded maximum, disconnecting.");
            Disconnect();
            return;
        }
        // Texts come back when only releasing the channel mutex failed: they have already left
        // the inbox, so dropping them here would lose the client's messages.
        if (receivedMessages_.empty()) {
            return;
        }
    } else {
        // Only a clean read resets the count, so the limit applies to consecutive failures: after
        // 99 failures and one success, counting starts again from zero.
        readFailures_ = 0;
    }

    // The comparison is strict: five failures in a row are tolerated, and the sixth ends the link
    // before this batch is dispatched.
    if (writeFailures_ > kMaxWriteFailures) {
        VRX_LOG(ERROR, kChannel, "Shmem errors exceeded maximum, disconnecting.");
        Disconnect();
        return;
    }

    for (uint64_t i = 0; i < receivedMessages_.size(); ++i) {
        // A handler may take long (an asset answer maps a file): a client that dies meanwhile is
        // still noticed within about a second. The batch is dispatched whole all the same, as
        // after a Shutdown; what its handlers queue is dropped at send time.
        if (i != 0 && connected_.load() == 1) {
            // The result is ignored because the call matters only for its disconnect. Its rate
            // limit keeps the usual cost per message to one clock reading. The first message is
            // skipped since the test above has just run.
            ClientFoundGone();
        }
        // Replies that hooks queue with PostTask during this call are written by the next Update.
        codec_->HandleMessage(receivedMessages_[i]);
    }
}

bool SceneServiceOutImpl::ClientFoundGone() {
    const int64_t now = NowNs();
    // False here means "not tested", not "alive". With the last test at 5.0 s, a call at 5.9 s
    // returns without asking, and one at 6.0 s queries the process.
    if (now - lastLivenessCheckNs_ < kLivenessIntervalNs) {
        return false;
    }
    // Stored before the query, so the interval restarts whatever the answer is.
    lastLivenessCheckNs_ = now;
    if (IsClientAlive()) {
        return false;
    }
    VRX_LOG(INFO, kChannel, "client process has terminated.");
    Disconnect();
    return true;
}

void SceneServiceOutImpl::PostTask(qzCopyableFunction<void()>&& task) {
    qzLockGuard guard(&taskLock_);
    // Work is accepted even when the link is down; its text is then dropped in SendMessage, not
    // here.
    pendingTasks_.push_back(std::move(task));
}

void SceneServiceOutImpl::SendMessage(const qel::basic_string& text) {
    if (connected_.load() != 1) {
        VRX_LOG(WARNING, kChannel, "Attempted to send message while in a disconnected state.");
        return;
    }
    if (batching_) {
        // The outcome is not known yet at this point; WriteBatch counts the success or failure of
        // each gathered text.
        batch_.push_back(text);
        return;
    }
    if (channel_ == nullptr || channel_->Send(text) != 0) {
        VRX_LOG(ERROR, kChannel, "Failed to write message to shared memory.");
        ++writeFailures_;
        // Ends the link at once if the channel noticed the client's death during the failed write,
        // without waiting for the failure limit or the next timed test.
        DisconnectWhenPeerFoundGone();
        return;
    }
    writeFailures_ = 0;
}

void SceneServiceOutImpl::WriteBatch() {
    const uint64_t count = batch_.size();
    if (count == 0) {
        return;
    }
    batchPieces_.clear();
    for (uint64_t i = 0; i < count; ++i) {
        // Each piece points into a string held by batch_, so batch_ must not change until
        // SendTexts has returned.
        batchPieces_.push_back(ShmemBytes{batch_[i].data(), batch_[i].size()});
    }
    // One result slot per text, filled through data(). std::vector<bool> has no such member, so
    // this container cannot simply be swapped for it.
    batchSent_.resize(count);
    if (channel_ != nullptr) {
        channel_->SendTexts(batchPieces_.data(), count, batchSent_.data());
    } else {
        for (uint64_t i = 0; i < count; ++i) {
            batchSent_[i] = false;
        }
    }
    // Walked in sending order, so the counter ends as separate writes would leave it: sent,
    // failed, failed gives 2, while failed, failed, sent gives 0.
    for (uint64_t i = 0; i < count; ++i) {
        if (batchSent_[i]) {
            writeFailures_ = 0;
        } else {
            VRX_LOG(ERROR, kChannel, "Failed to write message to shared memory.");
            ++writeFailures_;
        }
    }
    batch_.clear();
    DisconnectWhenPeerFoundGone();
}

bool SceneServiceOutImpl::DisconnectWhenPeerFoundGone() {
    // False does not prove the client is alive: the channel may not have noticed anything, or the
    // link may have ended already. Testing connected_ avoids logging the termination a second
    // time.
    if (channel_ == nullptr || !channel_->PeerFoundGone() || connected_.load() != 1) {
        return false;
    }
    VRX_LOG(INFO, kChannel, "client process has terminated.");
    Disconnect();
    return true;
}

void SceneServiceOutImpl::OnShutdown() {
    VRX_LOG(INFO, kChannel, "received shutdown message from client.");
    Disconnect();
}

void SceneServiceOutImpl::OnResizeStart(int32_t requestId, Vec2D&& size) {
    // Stored before the callback runs, so GetSize called from inside onResize already returns the
    // new size.
    sceneSize_ = size;
    // Queued ahead of the callback, so anything the owner queues from onResize reaches the client
    // after the ResizeComplete.
    PostTask([this, requestId]() { SendMessage(codec_->WriteResizeComplete(requestId)); });
    if (callbacks_.onResize) {
        callbacks_.onResize(Vec2D(size));
    }
}

void SceneServiceOutImpl::OnSceneAssetResponse(int32_t requestId, qel::basic_string&& guid,
                                               uint64_t size) {
    // Turns the signed id of the message back into the unsigned one RequestAsset returned;
    // 4294967295 travels as -1 and comes back unchanged.
    const uint32_t id = static_cast<uint32_t>(requestId);
    if (guid.empty()) {
        if (callbacks_.onAssetData) {
            // An empty guid means there is no shared data to read; the owner still gets an answer
            // for its request id, with a null pointer and length 0.
            callbacks_.onAssetData(id, nullptr, 0);
        }
        return;
    }
    ReadSharedAsset(id, size, guid,
                    [this](uint32_t requestId, const uint8_t* bytes, uint64_t length) {
                        if (callbacks_.onAssetData) {
                            callbacks_.onAssetData(requestId, bytes, length);
                        }
                    });
}

void SceneServiceOutImpl::RepositionTexture(uint32_t textureId, const Vec2D& position) {
    // The arguments are captured by value because the closure runs in a later Update, when the
    // caller's position may no longer exist. The other sending operations follow the same pattern.
    PostTask([this, textureId, position]() {
        SendMessage(codec_->WriteRepositionTexture(static_cast<int32_t>(textureId), position));
    });
}

void SceneServiceOutImpl::ChangeTextureOrder(uint32_t textureFrom, uint32_t textureTo) {
    PostTask([this, textureFrom, textureTo]() {
        SendMessage(codec_->WriteChangeTextureOrder(static_cast<int32_t>(textureFrom),
                                                    static_cast<int32_t>(textureTo)));
    });
}

uint32_t SceneServiceOutImpl::RequestAsset(const qel::basic_string& key, uint64_t offset,
                                           uint64_t size) {
    // Taken now rather than inside the task, so the caller knows the id before the request is sent
    // and can match the later answer to it.
    const uint32_t requestId = NextAssetRequestId();
    PostTask([this, requestId, key, offset, size]() {
        // Both values must fit, or both go out in the wide form. An offset of 4294967296 cast to
        // 32 bits would become 0 and ask for the wrong part of the asset.
        if (FitsInt32(offset) && FitsInt32(size)) {
            SendMessage(codec_->WriteSceneAssetRequest(static_cast<int32_t>(requestId), key,
                                                       static_cast<int32_t>(offset),
                                                       static_cast<int32_t>(size)));
            return;
        }
        // The codec writes offset and size as 32-bit numbers; the client reads 64 bits, so a
        // larger value goes out whole instead of cut.
        json::ObjectWriter writer;
        // This form bypasses the codec, so a change to the fields of the asset request has to be
        // made here as well.
        writer.AddInt("type", static_cast<int32_t>(SceneMessageType::SceneAssetRequest));
        writer.AddInt("req_id", static_cast<int32_t>(requestId));
        writer.AddString("key", key);
        writer.AddUInt64("offset", offset);
        writer.AddUInt64("size", size);
        SendMessage(writer.ToString());
    });
    return requestId;
}

void SceneServiceOutImpl::RequestSize(const Vec2D& size) {
    PostTask([this, size]() { SendMessage(codec_->WriteSizeRequest(size)); });
}

void SceneServiceOutImpl::OnImeCompositionRangeChanged(const Range& selected,
                                                       qel::vector<Rect>&& characterBounds) {
    // The rectangles are moved into the closure, so the caller's vector is given up at the call
    // even though the sending comes later.
    PostTask([this, selected, bounds = std::move(characterBounds)]() {
        SendMessage(codec_->WriteImeCompositionRangeChanged(selected, bounds));
    });
}

void SceneServiceOutImpl::OnImeStateChanged(int32_t inputType,
                                            const qel::basic_string& surroundingText) {
    PostTask([this, inputType, surroundingText]() {
        SendMessage(codec_->WriteImeStateChanged(inputType, surroundingText));
    });
}

void SceneServiceOutImpl::OnImeCompositionCanceled() {
    PostTask([this]() { SendMessage(codec_->WriteImeCompositionCanceled()); });
}

void SceneServiceOutImpl::OnTextSelectionChanged(qel::basic_string&& text, int32_t offset,
                                                 const Range& range) {
    PostTask([this, text = std::move(text), offset, range]() {
        SendMessage(codec_->WriteTextSelectionChanged(text, offset, range));
    });
}

void SceneServiceOutImpl::OnSelectionBoundsChanged(const Rect& anchor, const Rect& focus,
                                                   bool anchorFirst) {
    PostTask([this, anchor, focus, anchorFirst]() {
        SendMessage(codec_->WriteSelectionBoundsChanged(anchor, focus, anchorFirst));
    });
}

void SceneServiceOutImpl::SendUserMessage(const qel::basic_string& text) {
    // The caller gets no result: if the link has ended by the time this runs, the text is dropped
    // with a warning in the log.
    PostTask([this, text]() { SendMessage(codec_->WriteSceneUserMessage(text)); });
}

void SceneServiceOutImpl::FillCrashReportParameters(CrashReportParameters& parameters) {
    // Called directly by the crash handler's callback, not through the queue. It takes no lock, so
    // it does not wait for an Update that is holding the main lock. Without an onCrashReport slot
    // the parameters stay as they came.
    if (callbacks_.onCrashReport) {
        callbacks_.onCrashReport(parameters);
    }
}

}  // namespace scene
}  // namespace vrx
