#pragma once

// The shared-texture interface of the browser service: creates, fills, copies and releases the
// Direct3D 11 textures that carry frames to the scene client in the two texture paint modes.
//
// Only the Windows build has an implementation (TextureFactoryWindows, texture_factory_win.h);
// this header names no Windows type beyond a declaration, so portable code and test doubles can
// include it.

#include <cstdint>

#include "scene/protocol.h"

// The platform's texture object. Declared here so that the interface needs no Windows header;
// the declaration matches the one in <d3d11.h>.
struct ID3D11Texture2D;

namespace vrx {
namespace browser {

// A handle other processes and devices open a shared texture by (a Windows HANDLE).
using SharedTextureHandle = void*;

class TextureFactory {
public:
    virtual ~TextureFactory() = default;

    // The factory's failure flag; once set, the browser service gives up on shared textures.
    virtual bool HasFailed() const = 0;

    // A shareable texture of the size; forPixelBuffer asks for one that UpdateFromBuffer can
    // fill from a 32-bit BGRA buffer. The texture holds one reference, given back by
    // ReleaseTexture. Null on failure.
    virtual ID3D11Texture2D* CreateTexture(int32_t width, int32_t height, bool forPixelBuffer) = 0;
    // Opens a texture another device shared. Null on failure.
    virtual ID3D11Texture2D* OpenSharedTexture(SharedTextureHandle handle) = 0;
    // Copies the rectangle of source to the same place in destination while holding the
    // source's keyed mutex. False when nothing was copied.
    virtual bool CopySharedTexture(ID3D11Texture2D* destination, ID3D11Texture2D* source,
                                   const scene::Rect& rect) = 0;
    // Fills a pixel-buffer texture from a whole frame: 32-bit BGRA, width * 4 bytes a row, top
    // row first. The texture receives the rows bottom first (its first row is the frame's last).
    virtual bool UpdateFromBuffer(ID3D11Texture2D* texture, const void* pixels,
                                  const scene::Vec2D& size) = 0;
    // Gives back a texture's reference (and whatever the factory keeps for it); null is ignored.
    virtual void ReleaseTexture(ID3D11Texture2D* texture) = 0;
    // Width and height; (0, 0) for null.
    virtual scene::Vec2D GetTextureSize(ID3D11Texture2D* texture) = 0;
    // The handle the scene client opens the texture by. Null on failure.
    virtual SharedTextureHandle GetSharedHandle(ID3D11Texture2D* texture) = 0;
    // Makes the device on the adapter with the LUID (0: the default adapter). On success
    // *lacksD3D11_1 (when not null) tells whether the device stays below Direct3D 11.1, where
    // the engine's own shared textures cannot be opened.
    virtual bool Initialize(uint64_t adapterLuid, bool* lacksD3D11_1) = 0;
};

// The part of rect that lies inside both sizes, each counted from (0, 0); it is where a copy
// between two textures of those sizes may read and write. False when no pixel is left (a
// rectangle outside either size, or one of zero or negative width or height).
inline bool ClipRectToSizes(const scene::Rect& rect, const scene::Vec2D& first,
                            const scene::Vec2D& second, scene::Rect* clipped) {
    // 64-bit sums: x + width must not overflow for any pair of 32-bit values.
    const int64_t limitX = first.x < second.x ? first.x : second.x;
    const int64_t limitY = first.y < second.y ? first.y : second.y;
    const int64_t left = rect.x > 0 ? rect.x : 0;
    const int64_t top = rect.y > 0 ? rect.y : 0;
    int64_t right = static_cast<int64_t>(rect.x) + rect.width;
    int64_t bottom = static_cast<int64_t>(rect.y) + rect.height;
    right = right < limitX ? right : limitX;
    bottom = bottom < limitY ? bottom : limitY;
    if (rect.width <= 0 || rect.height <= 0 || right <= left || bottom <= top) {
        return false;
    }
    *clipped = scene::Rect(static_cast<int32_t>(left), static_cast<int32_t>(top),
                           static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top));
    return true;
}

}  // namespace browser
}  // namespace vrx
