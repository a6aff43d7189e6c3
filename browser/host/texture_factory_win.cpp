/*
 * Creates, fills, copies and releases shared Direct3D 11 textures, with d3d11.dll and dxgi.dll
 * loaded at run time. Initialize has to succeed first, since it makes the device and the context
 * that creating, opening and copying depend on. Frames arrive by two paths: CopySharedTexture
 * takes a rectangle from another device's texture under its keyed mutex, and UpdateFromBuffer
 * writes pixels into a CPU-writable companion and copies that into the shared texture. The
 * companions_ map ties each pixel-buffer texture to its companion from CreateTexture until
 * ReleaseTexture or the destructor.
 */
#include "browser/host/texture_factory_win.h"

#include <d3d11_1.h>

#include <cstring>

#include "core/log/log.h"

namespace vrx {
namespace browser {

namespace {

constexpr const char* kChannel = "VRX_Browser";

// Releases a COM reference when the scope ends.
template <class T>
class ComRelease {
public:
    // Takes over a reference the caller already holds, without adding one, so the caller must not
    // release the object itself.
    explicit ComRelease(T* object) : object_(object) {}
    ~ComRelease() {
        if (object_ != nullptr) {
            object_->Release();
        }
    }
    // A copy would release the same single reference a second time.
    ComRelease(const ComRelease&) = delete;
    ComRelease& operator=(const ComRelease&) = delete;

private:
    T* object_;
};

// Windows 8 (6.2) and later know feature level 11_1; earlier runtimes refuse a level list that
// names it.
bool IsWindows8OrLater() {
    // The fields are compared in order of weight: 6.1 fails on its minor number, while 10.0 passes
    // on its major number before the minor one counts.
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    version.dwMajorVersion = 6;
    version.dwMinorVersion = 2;
    version.wServicePackMajor = 0;
    DWORDLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                              mask) != FALSE;
}

uint64_t LuidValue(const LUID& luid) {
    // Packs the two halves into the single number that Initialize receives: HighPart 1 and LowPart
    // 2 give 0x0000000100000002.
    return (static_cast<uint64_t>(static_cast<uint32_t>(luid.HighPart)) << 32) | luid.LowPart;
}

// Through void*: FARPROC has no arguments, and a direct cast to the real type draws a warning.
template <class F>
F ProcAddress(HMODULE module, const char* name) {
    // Null when the module does not export the name; Initialize checks for that before it calls
    // anything.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

void LogUninitialized() {
    VRX_LOG(WARNING, kChannel,
            "[TextureFactory]: Tried to open a shared texture when the TextureFactory is "
            "uninitialized");
}

}  // namespace

// Hands out either a factory with a working device or null. On failure the unique_ptr destroys the
// half-built factory, and its destructor unloads whatever libraries Initialize had loaded.
std::unique_ptr<TextureFactoryWindows> TextureFactoryWindows::Create(uint64_t adapterLuid,
                                                                     bool* lacksD3D11_1) {
    std::unique_ptr<TextureFactoryWindows> factory(new TextureFactoryWindows());
    if (!factory->Initialize(adapterLuid, lacksD3D11_1)) {
        return nullptr;
    }
    return factory;
}

TextureFactoryWindows::~TextureFactoryWindows() {
    // The companions belong to the factory; the textures they serve belong to their holders.
    for (auto& entry : companions_) {
        entry.second->Release();
    }
    companions_.clear();
    if (context_ != nullptr) {
        context_->Release();
    }
    if (device_ != nullptr) {
        device_->Release();
    }
    // The code behind the device and the context lives in these libraries, so they are unloaded
    // only after the releases above; the other way round, Release would jump into unmapped memory.
    if (d3d11Module_ != nullptr) {
        FreeLibrary(d3d11Module_);
    }
    if (dxgiModule_ != nullptr) {
        FreeLibrary(dxgiModule_);
    }
}

// Works in the order the steps depend on each other: libraries, entry points, the adapter if one
// is named, then the device. A failed attempt leaves device_ and context_ null, so the call can be
// repeated; once a device exists, a further call is refused and the device stays as it is.
bool TextureFactoryWindows::Initialize(uint64_t adapterLuid, bool* lacksD3D11_1) {
    if (device_ != nullptr) {
        VRX_LOG(WARNING, kChannel, "[TextureFactory]: Initialize called on an initialized factory");
        return false;
    }
    // A retry after a failure keeps the libraries it loaded already.
    if (d3d11Module_ == nullptr) {
        d3d11Module_ = LoadLibraryW(L"d3d11.dll");
        if (d3d11Module_ == nullptr) {
            VRX_LOG(ERROR, kChannel, "[TextureFactory] Failed to load d3d11.dll");
            return false;
        }
    }
    createDevice_ = ProcAddress<CreateDeviceFunction>(d3d11Module_, "D3D11CreateDevice");
    if (createDevice_ == nullptr) {
        VRX_LOG(ERROR, kChannel,
                "[TextureFactory] Failed to get address of 'D3D11CreateDevice' proc");
        return false;
    }
    if (dxgiModule_ == nullptr) {
        dxgiModule_ = LoadLibraryW(L"dxgi.dll");
        if (dxgiModule_ == nullptr) {
            VRX_LOG(WARNING, kChannel, "[TextureFactory]: Failed to load dxgi.dll");
            return false;
        }
    }
    createDxgiFactory_ = ProcAddress<CreateFactoryFunction>(dxgiModule_, "CreateDXGIFactory1");
    if (createDxgiFactory_ == nullptr) {
        VRX_LOG(WARNING, kChannel,
                "[TextureFactory]: Failed to get address of 'CreateDXGIFactory1' proc");
        return false;
    }

    IDXGIAdapter1* adapter = nullptr;
    // With 0 the adapter stays null and the system picks the default one. A LUID that matches
    // nothing fails the call instead of falling back to the default adapter.
    if (adapterLuid != 0) {
        adapter = FindAdapter(adapterLuid);
        if (adapter == nullptr) {
            return false;
        }
    }

    // Highest first, because device creation settles on the first level in the list that the
    // adapter supports.
    static const D3D_FEATURE_LEVEL kLevels[] = {
        D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
        D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,
        D3D_FEATURE_LEVEL_9_1,
    };
    // Without a list the runtime uses its own, which starts at 11_0. The device then never reports
    // 11_1, and *lacksD3D11_1 becomes true.
    const bool withLevels = IsWindows8OrLater();
    D3D_FEATURE_LEVEL reached = D3D_FEATURE_LEVEL_9_1;
    // Direct3D rejects an explicit adapter combined with any driver type but UNKNOWN, so HARDWARE
    // is passed only when no adapter was chosen.
    const HRESULT hr = createDevice_(
        adapter, adapter != nullptr ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, nullptr,
        0, withLevels ? kLevels : nullptr, withLevels ? ARRAYSIZE(kLevels) : 0, D3D11_SDK_VERSION,
        &device_, &reached, &context_);
    // FindAdapter's reference is given back whether or not the device was made, ahead of the
    // failure check so that both outcomes pass here.
    if (adapter != nullptr) {
        adapter->Release();
    }
    // Clears both pointers even if only one was filled. A leftover device_ would make the next
    // Initialize think the factory is ready.
    if (FAILED(hr) || device_ == nullptr || context_ == nullptr) {
        if (context_ != nullptr) {
            context_->Release();
            context_ = nullptr;
        }
        if (device_ != nullptr) {
            device_->Release();
            device_ = nullptr;
        }
        VRX_LOG(ERROR, kChannel, "[TextureFactory]: Failed to create Dx11 device.");
        return false;
    }
    if (lacksD3D11_1 != nullptr) {
        *lacksD3D11_1 = reached != D3D_FEATURE_LEVEL_11_1;
    }
    return true;
}

// Returns the adapter with a reference that the caller must release, or null after logging. It
// needs createDxgiFactory_, so Initialize resolves that entry point first.
IDXGIAdapter1* TextureFactoryWindows::FindAdapter(uint64_t adapterLuid) {
    IDXGIFactory1* dxgiFactory = nullptr;
    if (FAILED(
            createDxgiFactory_(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&dxgiFactory))) ||
        dxgiFactory == nullptr) {
        VRX_LOG(ERROR, kChannel, "[TextureFactory]: Failed to create DXGI Factory");
        return nullptr;
    }
    IDXGIAdapter1* found = nullptr;
    // The list ends with DXGI_ERROR_NOT_FOUND; any other failure ends it as well.
    for (UINT index = 0; found == nullptr; ++index) {
        IDXGIAdapter1* adapter = nullptr;
        if (FAILED(dxgiFactory->EnumAdapters1(index, &adapter)) || adapter == nullptr) {
            break;
        }
        DXGI_ADAPTER_DESC1 desc;
        // Only the match keeps its reference, and setting found ends the loop; every other adapter
        // is released before the next one is fetched.
        if (SUCCEEDED(adapter->GetDesc1(&desc)) && LuidValue(desc.AdapterLuid) == adapterLuid) {
            found = adapter;
        } else {
            adapter->Release();
        }
    }
    dxgiFactory->Release();
    if (found == nullptr) {
        VRX_LOG(ERROR, kChannel, "Failed to find the GPU adapter with the specified Luid.");
    }
    return found;
}

ID3D11Texture2D* TextureFactoryWindows::CreateTexture(int32_t width, int32_t height,
                                                      bool forPixelBuffer) {
    if (device_ == nullptr) {
        LogUninitialized();
        return nullptr;
    }
    // Describes the shareable texture first. It lives in default-usage memory that the CPU cannot
    // map, which is why pixel buffers need a second texture.
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = static_cast<UINT>(width);
    desc.Height = static_cast<UINT>(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = forPixelBuffer ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    desc.CPUAccessFlags = 0;
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
    ID3D11Texture2D* texture = nullptr;
    // A negative size would turn into a huge unsigned one; refuse it before the device sees it.
    if (width <= 0 || height <= 0 || FAILED(device_->CreateTexture2D(&desc, nullptr, &texture)) ||
        texture == nullptr) {
        VRX_LOG(WARNING, kChannel,
                "[TextureFactory]: Failed to create a destination texture to copy the shared "
                "texture to.");
        return nullptr;
    }
    if (!forPixelBuffer) {
        return texture;
    }

    // The companion reuses the size and format, as the later CopyResource requires. Dynamic usage
    // lets the CPU write to it, but such a texture can be neither a render target nor shared, so
    // those flags are dropped.
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    desc.MiscFlags = 0;
    ID3D11Texture2D* companion = nullptr;
    if (FAILED(device_->CreateTexture2D(&desc, nullptr, &companion)) || companion == nullptr) {
        // The caller never sees this texture, so its only reference has to be given back here.
        texture->Release();
        VRX_LOG(WARNING, kChannel,
                "[TextureFactory]: Failed to create a dynamic texture used to copy the pixel "
                "buffer to.");
        return nullptr;
    }
    // The map takes over the companion's only reference, while the texture's own goes to the
    // caller. The key is the bare address and keeps nothing alive, so the entry must be gone
    // before the texture is freed and the address can be used again.
    companions_.emplace(texture, companion);
    return texture;
}

// Asks the texture itself and needs no device. The handle is of the older DXGI kind: it is not to
// be closed with CloseHandle, and it differs from the NT handles that OpenSharedTexture takes.
SharedTextureHandle TextureFactoryWindows::GetSharedHandle(ID3D11Texture2D* texture) {
    IDXGIResource* resource = nullptr;
    if (texture == nullptr ||
        FAILED(texture->QueryInterface(__uuidof(IDXGIResource),
                                       reinterpret_cast<void**>(&resource))) ||
        resource == nullptr) {
        VRX_LOG(ERROR, kChannel,
                "[TextureFactory] Failed to query the texture's resource interface. Unable to "
                "acquire the shared texture handle");
        return nullptr;
    }
    // Covers both returns below. Only the queried interface is released; the texture remains with
    // its holder.
    ComRelease<IDXGIResource> releaseResource(resource);
    HANDLE handle = nullptr;
    if (FAILED(resource->GetSharedHandle(&handle)) || handle == nullptr) {
        VRX_LOG(ERROR, kChannel,
                "[TextureFactory] Failed to get the shared handle of the copied shared texture.");
        return nullptr;
    }
    return handle;
}

ID3D11Texture2D* TextureFactoryWindows::OpenSharedTexture(SharedTextureHandle handle) {
    if (device_ == nullptr) {
        LogUninitialized();
        return nullptr;
    }
    // OpenSharedResource1 belongs to the 11.1 device interface, so the query fails where the
    // runtime predates it.
    ID3D11Device1* device1 = nullptr;
    if (FAILED(
            device_->QueryInterface(__uuidof(ID3D11Device1), reinterpret_cast<void**>(&device1))) ||
        device1 == nullptr) {
        VRX_LOG(ERROR, kChannel,
                "[TextureFactory] Failed to query DirectX 11.1 device. CEF shared texture "
                "requires DirectX 11.1");
        return nullptr;
    }
    ID3D11Texture2D* texture = nullptr;
    const HRESULT hr = device1->OpenSharedResource1(handle, __uuidof(ID3D11Texture2D),
                                                    reinterpret_cast<void**>(&texture));
    device1->Release();
    // Only S_OK counts as success. If another code came with a texture, that reference is released
    // below instead of being leaked.
    if (hr == S_OK && texture != nullptr) {
        return texture;
    }
    if (texture != nullptr) {
        texture->Release();
    }
    if (hr == E_INVALIDARG) {
        VRX_LOG(INFO, kChannel,
                "[TextureFactory]: The handle passed in to OpenSharedTexture does not point to a "
                "valid shared texture.");
    } else {
        VRX_LOG(INFO, kChannel,
                "[TextureFactory]: OpenSharedTexture encountered an unexpected error with code: "
                "%ld",
                static_cast<long>(hr));
    }
    return nullptr;
}

bool TextureFactoryWindows::CopySharedTexture(ID3D11Texture2D* destination, ID3D11Texture2D* source,
                                              const scene::Rect& rect) {
    if (context_ == nullptr || destination == nullptr || source == nullptr) {
        return false;
    }
    // A region outside either texture is an invalid copy: the device would drop it silently or
    // read past the source.
    scene::Rect region;
    // For example, x -10, y 0, width 100 and height 50 against two 64x64 textures gives left 0,
    // right min(90, 64) = 64 and bottom 50, so 64x50 pixels are copied from (0, 0).
    if (!ClipRectToSizes(rect, GetTextureSize(destination), GetTextureSize(source), &region)) {
        VRX_LOG(WARNING, kChannel,
                "[TextureFactory]: The rectangle to copy lies outside the shared textures.");
        return false;
    }
    IDXGIKeyedMutex* mutex = nullptr;
    if (FAILED(
            source->QueryInterface(__uuidof(IDXGIKeyedMutex), reinterpret_cast<void**>(&mutex))) ||
        mutex == nullptr) {
        VRX_LOG(INFO, kChannel,
                "[TextureFactory]: Failed to query keyed mutex from source shared texture.");
        return false;
    }
    // This gives back the interface only, not the lock; the lock needs its own ReleaseSync on the
    // path that acquired it.
    ComRelease<IDXGIKeyedMutex> releaseMutex(mutex);
    // WAIT_TIMEOUT and WAIT_ABANDONED are success codes, yet neither leaves the mutex held by
    // this device: copying then would read a frame the engine is still writing.
    if (mutex->AcquireSync(1, 0) != S_OK) {
        return false;
    }
    // Right and bottom are exclusive: x 0 and width 64 give left 0 and right 64. Front 0 and back
    // 1 select the single depth slice of a 2D texture; an empty box would copy nothing.
    D3D11_BOX box;
    box.left = static_cast<UINT>(region.x);
    box.top = static_cast<UINT>(region.y);
    box.front = 0;
    box.right = static_cast<UINT>(region.x + region.width);
    box.bottom = static_cast<UINT>(region.y + region.height);
    box.back = 1;
    context_->CopySubresourceRegion(destination, 0, box.left, box.top, 0, source, 0, &box);
    // Releasing with key 0 hands the texture back to the other side. The acquire above can succeed
    // again only after a holder has released it with key 1, so the same handover is not copied
    // twice.
    mutex->ReleaseSync(0);
    // Submits the queued copy now; otherwise it could wait in this device's command buffer while
    // another device reads the destination.
    context_->Flush();
    return true;
}

bool TextureFactoryWindows::UpdateFromBuffer(ID3D11Texture2D* texture, const void* pixels,
                                             const scene::Vec2D& size) {
    if (context_ == nullptr || texture == nullptr || pixels == nullptr) {
        return false;
    }
    // Only textures made with forPixelBuffer have a companion; opened ones and plain ones end
    // here.
    auto found = companions_.find(texture);
    if (found == companions_.end()) {
        VRX_LOG(WARNING, kChannel,
                "[TextureFactory]: UpdateFromBuffer needs a texture created for a pixel buffer.");
        return false;
    }
    ID3D11Texture2D* companion = found->second;
    D3D11_TEXTURE2D_DESC desc;
    companion->GetDesc(&desc);
    // The buffer comes without a length, so the caller's size is all that can be checked. It must
    // equal the companion's, because the loop below reads width * 4 * height bytes.
    if (size.x <= 0 || size.y <= 0 || static_cast<UINT>(size.x) != desc.Width ||
        static_cast<UINT>(size.y) != desc.Height) {
        VRX_LOG(WARNING, kChannel,
                "[TextureFactory]: The pixel buffer's size %dx%d does not match the texture's "
                "%dx%d.",
                size.x, size.y, static_cast<unsigned>(desc.Width),
                static_cast<unsigned>(desc.Height));
        return false;
    }
    const uint64_t rowBytes = static_cast<uint64_t>(desc.Width) * 4;
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // Discarding provides fresh memory without waiting for the GPU to finish with the last frame.
    // The old contents are lost, so each call has to write every row.
    if (FAILED(context_->Map(companion, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
        VRX_LOG(WARNING, kChannel, "[TextureFactory]: Failed to map shared texture.");
        return false;
    }
    // The pitch may exceed rowBytes through padding, but a smaller one would make rows overlap and
    // the last write run too far. The mapping did succeed here, so it must be undone before
    // returning.
    if (mapped.pData == nullptr || mapped.RowPitch < rowBytes) {
        context_->Unmap(companion, 0);
        VRX_LOG(WARNING, kChannel, "[TextureFactory]: Failed to map shared texture.");
        return false;
    }
    // Bottom row first: the texture's first row is the frame's last.
    const uint8_t* source = static_cast<const uint8_t*>(pixels);
    uint8_t* target = static_cast<uint8_t*>(mapped.pData);
    const uint64_t height = desc.Height;
    // Source rows are packed and target rows are RowPitch apart. With width 3, height 3 and a
    // pitch of 16, rowBytes is 12: the target offsets 0, 16 and 32 receive the source offsets 24,
    // 12 and 0.
    for (uint64_t i = 0; i < height; ++i) {
        std::memcpy(target + i * mapped.RowPitch, source + (height - 1 - i) * rowBytes, rowBytes);
    }
    // The companion has to be unmapped before the GPU may read it, so this comes ahead of the copy
    // into the shared texture.
    context_->Unmap(companion, 0);
    context_->CopyResource(texture, companion);
    context_->Flush();
    return true;
}

// Reads the size from the texture's own description, so it serves created and opened textures
// alike and works without a device.
scene::Vec2D TextureFactoryWindows::GetTextureSize(ID3D11Texture2D* texture) {
    if (texture == nullptr) {
        return scene::Vec2D();
    }
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    return scene::Vec2D(static_cast<int32_t>(desc.Width), static_cast<int32_t>(desc.Height));
}

void TextureFactoryWindows::ReleaseTexture(ID3D11Texture2D* texture) {
    if (texture == nullptr) {
        return;
    }
    // The companion goes first, while the texture still holds its address: once freed, that
    // address could return for a new texture, which would then find the old entry. Textures
    // without a companion skip this step.
    auto found = companions_.find(texture);
    if (found != companions_.end()) {
        found->second->Release();
        companions_.erase(found);
    }
    texture->Release();
}

}  // namespace browser
}  // namespace vrx
