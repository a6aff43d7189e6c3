#pragma once

// The texture factory on Direct3D 11 and DXGI. Both libraries are loaded at run time, so the
// program starts (and logs why) on machines without them.
//
// All operations run on one thread (the service loop's): the factory takes no lock.

#include <windows.h>

#include <d3d11.h>
#include <dxgi.h>

#include <cstdint>
#include <memory>

#include "browser/host/texture_factory.h"
#include "core/qel/unordered_map.h"

namespace vrx {
namespace browser {

class TextureFactoryWindows final : public TextureFactory {
public:
    // A factory whose Initialize succeeded, or null (the reason is logged).
    static std::unique_ptr<TextureFactoryWindows> Create(uint64_t adapterLuid, bool* lacksD3D11_1);

    TextureFactoryWindows() = default;
    // Releases the companions still held, the context and the device, then unloads both
    // libraries. Textures handed out and not released keep their own references.
    ~TextureFactoryWindows() override;
    TextureFactoryWindows(const TextureFactoryWindows&) = delete;
    TextureFactoryWindows& operator=(const TextureFactoryWindows&) = delete;

    bool HasFailed() const override { return failed_; }
    ID3D11Texture2D* CreateTexture(int32_t width, int32_t height, bool forPixelBuffer) override;
    ID3D11Texture2D* OpenSharedTexture(SharedTextureHandle handle) override;
    bool CopySharedTexture(ID3D11Texture2D* destination, ID3D11Texture2D* source,
                           const scene::Rect& rect) override;
    bool UpdateFromBuffer(ID3D11Texture2D* texture, const void* pixels,
                          const scene::Vec2D& size) override;
    void ReleaseTexture(ID3D11Texture2D* texture) override;
    scene::Vec2D GetTextureSize(ID3D11Texture2D* texture) override;
    SharedTextureHandle GetSharedHandle(ID3D11Texture2D* texture) override;
    // Fails on a factory that already has a device.
    bool Initialize(uint64_t adapterLuid, bool* lacksD3D11_1) override;

    // The device and its immediate context (null before Initialize), for code that reads
    // textures back.
    ID3D11Device* GetDevice() const { return device_; }
    ID3D11DeviceContext* GetContext() const { return context_; }

private:
    using CreateDeviceFunction = HRESULT(WINAPI*)(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT,
                                                  const D3D_FEATURE_LEVEL*, UINT, UINT,
                                                  ID3D11Device**, D3D_FEATURE_LEVEL*,
                                                  ID3D11DeviceContext**);
    using CreateFactoryFunction = HRESULT(WINAPI*)(REFIID, void**);

    // The adapter whose LUID matches (one reference), or null.
    IDXGIAdapter1* FindAdapter(uint64_t adapterLuid);

    bool failed_ = false;
    HMODULE d3d11Module_ = nullptr;
    CreateDeviceFunction createDevice_ = nullptr;
    HMODULE dxgiModule_ = nullptr;
    CreateFactoryFunction createDxgiFactory_ = nullptr;
    ID3D11Device* device_ = nullptr;
    ID3D11DeviceContext* context_ = nullptr;
    // Pixel-buffer texture -> its CPU-writable companion; the factory owns the companion's
    // reference.
    qel::unordered_map<ID3D11Texture2D*, ID3D11Texture2D*> companions_;
};

}  // namespace browser
}  // namespace vrx
