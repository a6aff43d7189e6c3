// The texture operations of the scene service: in SharedTexture mode only messages to the
// client; in BufferTexture mode also one image buffer per texture, written at once under the
// texture-list lock, with the message for the client queued.

#include "core/log/log.h"
#include "core/qz/format.h"
#include "scene/frame_writer.h"
#include "scene/scene_service.h"

namespace vrx {
namespace scene {

namespace {
constexpr const char* kChannel = "VRX_Scene";
}  // namespace

// Linear scan by id. The result points into bufferTextures_, so it holds only until the list next
// changes; callers take textureLock_ first and keep it while they use the entry.
SceneServiceOutImpl::BufferTexture* SceneServiceOutImpl::FindBufferTexture(uint32_t textureId) {
    for (uint64_t i = 0; i < bufferTextures_.size(); ++i) {
        if (bufferTextures_[i].id == textureId) {
            return &bufferTextures_[i];
        }
    }
    return nullptr;
}

// The caller must hold textureLock_. An id without an entry is ignored, so a second erase does
// nothing.
void SceneServiceOutImpl::EraseBufferTexture(uint32_t textureId) {
    BufferTexture* entry = FindBufferTexture(textureId);
    if (entry == nullptr) {
        return;
    }
    // The writer pointer is saved first because erase invalidates entry, and erasing the entry
    // does not free the writer.
    FrameWriter* writer = entry->writer;
    bufferTextures_.erase(entry);
    DeleteOwned(writer);
}

void SceneServiceOutImpl::ClearBufferTextures() {
    qzLockGuard guard(&textureLock_);
    for (uint64_t i = 0; i < bufferTextures_.size(); ++i) {
        // The entries hold plain pointers, so each writer is deleted here before the list gives up
        // its storage.
        DeleteOwned(bufferTextures_[i].writer);
    }
    bufferTextures_.FreeStorage();
}

int32_t SceneServiceOutImpl::AddTexture(const Rect& rect, uint64_t handle, uint32_t& outId) {
    // The id is used up even when creation fails below; the next call gets a new one and outId is
    // reset to 0.
    outId = ++lastTextureId_;
    const uint32_t id = outId;
    const int32_t wireId = static_cast<int32_t>(id);
    if (useSharedTexture_) {
        // The values are captured by copy because the task may run after this call has returned.
        PostTask([this, wireId, rect, handle]() {
            SendMessage(codec_->WriteAddTexture(wireId, rect, handle));
        });
        return kTextureSuccess;
    }

    // Held until the entry is in the list. The message is queued before push_back, so an answer
    // from the client that reaches OnAddBufferTextureCompleted early waits here instead of missing
    // the entry.
    qzLockGuard guard(&textureLock_);
    char name[512];
    // Client 1200, uid 3 and texture 7 give the name "1200_3_7", so textures of different clients
    // or services do not share a buffer name.
    qzSNPrintf(name, sizeof name, "%d_%d_%d", static_cast<int32_t>(client_),
               static_cast<int32_t>(uid_), wireId);
    // Handed to the writer to announce a resized buffer. The generation goes out as int32_t;
    // OnResizeBufferTextureCompleted turns its requestId back into uint32_t before passing it to
    // the writer.
    ResizeCompleteFunction resizeComplete = [this, wireId](const Vec2D& size, uint32_t generation) {
        PostTask([this, wireId, size, generation]() {
            SendMessage(
                codec_->WriteResizeBufferTexture(wireId, size, static_cast<int32_t>(generation)));
        });
    };
    std::unique_ptr<FrameWriter> writer =
        CreateFrameWriter(Vec2D(rect.width, rect.height), name, std::move(resizeComplete));
    if (!writer) {
        VRX_LOG(ERROR, kChannel, "failed to create frame writer");
        outId = 0;
        return kTextureFailure;
    }
    // Queued only once the writer exists, so a failed creation sends the client nothing.
    PostTask([this, wireId, rect, handle]() {
        SendMessage(codec_->WriteAddTexture(wireId, rect, handle));
    });
    bufferTextures_.push_back(BufferTexture{id, writer.release()});
    return kTextureSuccess;
}

int32_t SceneServiceOutImpl::UpdateTexture(uint32_t textureId, const Rect& dirty,
                                           const void* frame) {
    if (!useSharedTexture_) {
        qzLockGuard guard(&textureLock_);
        // Only buffer mode tests the connection and the id; in shared mode the update is just a
        // message.
        if (connected_.load() != 1) {
            VRX_LOG(WARNING, kChannel, "Attempted to update buffer while in a disconnected state.");
            return kTextureFailure;
        }
        BufferTexture* entry = FindBufferTexture(textureId);
        if (entry == nullptr) {
            VRX_LOG(WARNING, kChannel, "Could not find a BufferTexture with the id %d",
                    static_cast<int32_t>(textureId));
            return kTextureFailure;
        }
        // Copied under the lock, so RemoveTexture on another thread cannot delete the writer
        // halfway through.
        entry->writer->WriteRect(dirty, frame);
    }
    const int32_t wireId = static_cast<int32_t>(textureId);
    // Queued after the copy above, so in buffer mode the pixels are in place before the client is
    // told of the dirty rectangle.
    PostTask(
        [this, wireId, dirty]() { SendMessage(codec_->WriteUpdateBufferTexture(wireId, dirty)); });
    return kTextureSuccess;
}

int32_t SceneServiceOutImpl::ResizeTexture(uint32_t textureId, const Vec2D& size, uint64_t handle) {
    const int32_t wireId = static_cast<int32_t>(textureId);
    if (useSharedTexture_) {
        PostTask([this, wireId, size, handle]() {
            SendMessage(codec_->WriteResizeSharedTexture(wireId, size, handle));
        });
        return kTextureSuccess;
    }
    qzLockGuard guard(&textureLock_);
    BufferTexture* entry = FindBufferTexture(textureId);
    if (entry == nullptr) {
        return kTextureNotFound;
    }
    // Nothing is posted here in buffer mode: the resize message comes from the callback that
    // AddTexture gave the writer. An unknown id and a failed resize have different result codes.
    return entry->writer->Resize(size) ? kTextureSuccess : kTextureFailure;
}

void SceneServiceOutImpl::RemoveTexture(uint32_t textureId) {
    if (!useSharedTexture_) {
        qzLockGuard guard(&textureLock_);
        EraseBufferTexture(textureId);
    }
    const int32_t wireId = static_cast<int32_t>(textureId);
    // Posted even when no entry was found, and in both modes.
    PostTask([this, wireId]() { SendMessage(codec_->WriteRemoveTexture(wireId)); });
}

uint64_t SceneServiceOutImpl::GetBufferSize(uint32_t textureId) {
    qzLockGuard guard(&textureLock_);
    BufferTexture* entry = FindBufferTexture(textureId);
    // Shared mode also ends at 0, since AddTexture makes no entry there.
    return entry != nullptr ? entry->writer->GetByteSize() : 0;
}

qel::basic_string SceneServiceOutImpl::GetBufferFileName(uint32_t textureId) {
    qzLockGuard guard(&textureLock_);
    BufferTexture* entry = FindBufferTexture(textureId);
    return entry != nullptr ? entry->writer->GetFileName() : qel::basic_string();
}

void SceneServiceOutImpl::OnAddBufferTextureCompleted(int32_t textureId, bool success) {
    if (success) {
        return;
    }
    const uint32_t id = static_cast<uint32_t>(textureId);
    bool found = false;
    {
        qzLockGuard guard(&textureLock_);
        // Remembered before the erase, so the owner is told once: a repeated failure, or one for a
        // texture already removed, finds no entry and makes no callback.
        found = FindBufferTexture(id) != nullptr;
        EraseBufferTexture(id);
    }
    // Outside the lock: the owner may remove the texture from this callback.
    if (found && callbacks_.onTextureAllocationFailed) {
        callbacks_.onTextureAllocationFailed(id);
    }
}

void SceneServiceOutImpl::OnResizeBufferTextureCompleted(int32_t textureId, int32_t requestId,
                                                         bool success) {
    const uint32_t id = static_cast<uint32_t>(textureId);
    bool dropped = false;
    {
        qzLockGuard guard(&textureLock_);
        BufferTexture* entry = FindBufferTexture(id);
        if (entry == nullptr) {
            return;
        }
        // A false result from the writer is reported to the owner as a failed allocation. The
        // entry stays in the list until RemoveTexture or ClearBufferTextures drops it.
        dropped = !entry->writer->OnResizeCompleted(static_cast<uint32_t>(requestId), success);
    }
    // Called after the lock is released, since the owner may answer with RemoveTexture, which
    // takes textureLock_ itself.
    if (dropped && callbacks_.onTextureAllocationFailed) {
        callbacks_.onTextureAllocationFailed(id);
    }
}

}  // namespace scene
}  // namespace vrx
