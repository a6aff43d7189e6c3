// Frames to scene textures: one texture record for the view and one for the popup, filled in
// the paint mode chosen at engine start, and the scene service's texture operations that tell the
// client about new, resized, moved and updated textures.

#include <utility>

#include "browser/service/browser_service.h"
#include "core/log/log.h"

namespace vrx {
namespace browser {

namespace {

constexpr const char* kChannel = "VRX_Browser";

bool HasPixels(const CefRect& rect) {
    return rect.width > 0 && rect.height > 0;
}

// A record without a scene texture, or one of another size, needs a new texture.
bool NeedsNewTexture(const BrowserService::TextureRecord& record, const CefRect& rect) {
    return record.sceneTextureId == 0 || rect.width != record.width || rect.height != record.height;
}

uint64_t HandleValue(SharedTextureHandle handle) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
}

}  // namespace

BrowserService::TextureRecord& BrowserService::RecordOf(cef_paint_element_type_t type) {
    return type == PET_POPUP ? popupTexture : viewTexture;
}

bool BrowserService::CheckTextureFactory() {
    if (!textureFactory) {
        return false;
    }
    if (textureFactory->HasFailed()) {
        // Through the orderly end: the open browser is closed before the engine shuts down, and
        // the frames still arriving in this tick do not repeat the reason.
        EndWithReason(DisconnectReason::TextureFactoryFault);
        return false;
    }
    return true;
}

bool BrowserService::EnsureTargetTexture(TextureRecord& record, const CefRect& rect,
                                         bool forPixelBuffer) {
    if (!NeedsNewTexture(record, rect)) {
        return false;
    }
    if (rect.width == record.unsharedWidth && rect.height == record.unsharedHeight) {
        return false;
    }
    // The replacement first: when it cannot be made the frame is dropped and the texture on
    // screen stays where it is, neither written at the new size nor queued for release.
    ID3D11Texture2D* created =
        textureFactory->CreateTexture(rect.width, rect.height, forPixelBuffer);
    if (created == nullptr) {
        return false;
    }
    // A texture without a shared handle is of no use to the client, whose AddTexture would
    // announce handle 0, the mark of an image buffer.
    const uint64_t handle = HandleValue(textureFactory->GetSharedHandle(created));
    if (handle == 0) {
        textureFactory->ReleaseTexture(created);
        record.unsharedWidth = rect.width;
        record.unsharedHeight = rect.height;
        return false;
    }
    record.unsharedWidth = 0;
    record.unsharedHeight = 0;
    if (record.factoryTexture != nullptr) {
        pendingReleases.push_back(record.factoryTexture);
    }
    record.factoryTexture = created;
    record.lastCopyOk = false;
    record.sharedHandle = handle;
    return true;
}

void BrowserService::UpdateSceneTexture(TextureRecord& record, bool created, const CefRect& rect,
                                        const CefRect& dirty, const void* buffer) {
    // Frames the engine still delivers after the loop ended have no client to go to.
    if (!sceneService) {
        return;
    }
    if (created) {
        if (record.sceneTextureId == 0) {
            uint32_t id = 0;
            if (sceneService->AddTexture(vrx::scene::Rect(rect.x, rect.y, rect.width, rect.height),
                                         record.sharedHandle, id) != 0) {
                VRX_LOG(ERROR, kChannel, "Failed to add texture to scene.");
                return;
            }
            record.sceneTextureId = id;
            record.x = rect.x;
            record.y = rect.y;
            record.width = rect.width;
            record.height = rect.height;
        }
        if (sceneService->ResizeTexture(record.sceneTextureId,
                                        vrx::scene::Vec2D(rect.width, rect.height),
                                        record.sharedHandle) != 0) {
            VRX_LOG(ERROR, kChannel, "Scene replace texture request failed.");
            return;
        }
        record.width = rect.width;
        record.height = rect.height;
    }
    if (rect.x != record.x || rect.y != record.y) {
        sceneService->RepositionTexture(record.sceneTextureId, vrx::scene::Vec2D(rect.x, rect.y));
        record.x = rect.x;
        record.y = rect.y;
    }
    if (HasPixels(dirty)) {
        sceneService->UpdateTexture(record.sceneTextureId,
                                    vrx::scene::Rect(dirty.x, dirty.y, dirty.width, dirty.height),
                                    buffer);
    }
}

void BrowserService::OnPaint(const CefRect& elementRect, cef_paint_element_type_t type,
                             const CefRect& dirtyRect, const void* buffer) {
    TextureRecord& record = RecordOf(type);
    // A record without a scene texture (first frame, or after the client's allocation failure)
    // adds one, so that nothing is ever written to texture id 0.
    UpdateSceneTexture(record, NeedsNewTexture(record, elementRect), elementRect, dirtyRect,
                       buffer);
}

void BrowserService::OnTexturePaint(CefRect elementRect, cef_paint_element_type_t type,
                                    const CefRect& dirtyRect, const void* buffer) {
    if (!CheckTextureFactory()) {
        return;
    }
    TextureRecord& record = RecordOf(type);
    const bool needed = NeedsNewTexture(record, elementRect);
    const bool created = EnsureTargetTexture(record, elementRect, true);
    if (record.factoryTexture == nullptr || (needed && !created)) {
        // Without a texture of the frame's size the frame is dropped.
        return;
    }
    if (HasPixels(dirtyRect)) {
        textureFactory->UpdateFromBuffer(record.factoryTexture, buffer,
                                         vrx::scene::Vec2D(elementRect.width, elementRect.height));
    }
    UpdateSceneTexture(record, created, elementRect, dirtyRect, nullptr);
}

void BrowserService::OnAcceleratedPaint(cef_paint_element_type_t type, const CefRect& dirtyRect,
                                        void* sharedHandle, uint64_t popupOffset) {
    if (!CheckTextureFactory()) {
        return;
    }
    textureFactory->ReleaseTexture(lastSourceTexture);
    lastSourceTexture = textureFactory->OpenSharedTexture(sharedHandle);
    if (lastSourceTexture == nullptr) {
        return;
    }
    const vrx::scene::Vec2D size = textureFactory->GetTextureSize(lastSourceTexture);
    CefRect position(0, 0, size.x, size.y);
    CefRect dirty = dirtyRect;
    if (type == PET_POPUP) {
        dirty = CefRect(0, 0, size.x, size.y);
        position.x = static_cast<int32_t>(static_cast<uint32_t>(popupOffset & 0xFFFFFFFFu));
        position.y = static_cast<int32_t>(static_cast<uint32_t>(popupOffset >> 32));
    }
    TextureRecord& record = RecordOf(type);
    const bool needed = NeedsNewTexture(record, position);
    const bool created = EnsureTargetTexture(record, position, false);
    if (record.factoryTexture == nullptr || (needed && !created)) {
        return;
    }
    if (HasPixels(dirty)) {
        // Only a target whose last copy succeeded holds the rest of the frame; any other gets the
        // whole texture.
        const CefRect copy = record.lastCopyOk ? dirty : CefRect(0, 0, size.x, size.y);
        record.lastCopyOk = textureFactory->CopySharedTexture(
            record.factoryTexture, lastSourceTexture,
            vrx::scene::Rect(copy.x, copy.y, copy.width, copy.height));
        dirty = copy;
    }
    UpdateSceneTexture(record, created, position, dirty, nullptr);
}

void BrowserService::OnPopupHidden() {
    if (popupTexture.sceneTextureId == 0 || !sceneService) {
        return;
    }
    sceneService->RemoveTexture(popupTexture.sceneTextureId);
    if (textureFactory && popupTexture.factoryTexture != nullptr) {
        pendingReleases.push_back(popupTexture.factoryTexture);
    }
    popupTexture = TextureRecord();
}

void BrowserService::OnTextureAllocationFailed(uint32_t textureId) {
    if (textureId == 0 || !sceneService) {
        return;
    }
    if (textureId == viewTexture.sceneTextureId) {
        VRX_LOG(ERROR, kChannel, "Scene client browser window texture allocation failed.");
        EndWithReason(DisconnectReason::ViewTextureAllocationFailure);
    } else if (textureId == popupTexture.sceneTextureId) {
        VRX_LOG(ERROR, kChannel, "Scene client popup texture allocation failed.");
        sceneService->RemoveTexture(textureId);
        popupTexture.sceneTextureId = 0;
    }
}

void BrowserService::ReleasePendingTextures() {
    if (textureFactory) {
        for (ID3D11Texture2D* texture : pendingReleases) {
            textureFactory->ReleaseTexture(texture);
        }
    }
    pendingReleases.clear();
}

}  // namespace browser
}  // namespace vrx
