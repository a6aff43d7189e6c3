// Times UpdateFromBuffer of a whole 1920 x 1080 frame against a plain memcpy of the same bytes,
// in one run on the same machine. Not run by the tests; see the usage line below.
//
//   texture_factory_timing_win_child.exe [frames]      (default 300)
//
// Under Wine it needs an X display, as the texture factory tests do.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "browser/host/texture_factory_win.h"

namespace {

// Returns seconds since an arbitrary start, as the tick count divided by ticks per second. Only
// the difference of two calls means anything, which is how each timed loop below uses it.
double Now() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
    // std::atoi gives 0 for text that is not a number, so "abc" ends in the usage message just as
    // 0 or -5 does. The check also keeps the divisions by frames below from dividing by zero.
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: %s [frames > 0]\n", argv[0]);
        return 2;
    }
    const vrx::scene::Vec2D size(1920, 1080);
    // The cast comes first so that the whole product is computed in size_t: 1920 * 1080 * 4 =
    // 8294400 bytes.
    const size_t bytes = static_cast<size_t>(size.x) * size.y * 4;

    bool lacksD3D11_1 = false;
    auto factory = vrx::browser::TextureFactoryWindows::Create(0, &lacksD3D11_1);
    if (factory == nullptr) {
        std::fprintf(stderr, "no Direct3D 11 device (under Wine: is DISPLAY set?)\n");
        return 1;
    }
    // The last argument asks for a texture that can be filled from a buffer; UpdateFromBuffer
    // refuses one created with false.
    ID3D11Texture2D* texture = factory->CreateTexture(size.x, size.y, true);
    if (texture == nullptr) {
        std::fprintf(stderr, "no texture\n");
        return 1;
    }
    std::vector<uint8_t> frame(bytes);
    std::vector<uint8_t> copy(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        frame[i] = static_cast<uint8_t>(i * 131);
    }

    // Warm-up: first maps and copies allocate.
    for (int i = 0; i < 10; ++i) {
        factory->UpdateFromBuffer(texture, frame.data(), size);
        std::memcpy(copy.data(), frame.data(), bytes);
    }

    double start = Now();
    for (int i = 0; i < frames; ++i) {
        frame[static_cast<size_t>(i) % bytes] ^= 1;  // keep each frame distinct
        if (!factory->UpdateFromBuffer(texture, frame.data(), size)) {
            std::fprintf(stderr, "UpdateFromBuffer failed\n");
            return 1;
        }
    }
    const double update = (Now() - start) / frames;

    start = Now();
    for (int i = 0; i < frames; ++i) {
        // The same one-byte change as in the loop above, so that both timings carry the same extra
        // work.
        frame[static_cast<size_t>(i) % bytes] ^= 1;
        std::memcpy(copy.data(), frame.data(), bytes);
    }
    const double plain = (Now() - start) / frames;
    // The volatile store makes the copied bytes observable, so the optimizer cannot drop the
    // memcpy loop as dead code.
    volatile uint8_t sink = copy[bytes / 2];
    (void)sink;

    // Where UpdateFromBuffer's time goes: the same steps on a companion of this program's own.
    ID3D11Device* device = factory->GetDevice();
    ID3D11DeviceContext* context = factory->GetContext();
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    // Starting from the texture's own description keeps size and format equal, which CopyResource
    // requires. A dynamic texture needs CPU write access and a shader-resource binding, and cannot
    // be a render target or shared, so those flags are replaced.
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    desc.MiscFlags = 0;
    ID3D11Texture2D* companion = nullptr;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &companion))) {
        std::fprintf(stderr, "no companion texture\n");
        return 1;
    }
    const size_t rowBytes = static_cast<size_t>(size.x) * 4;
    start = Now();
    for (int i = 0; i < frames; ++i) {
        D3D11_MAPPED_SUBRESOURCE mapped;
        // WRITE_DISCARD lets the driver hand out fresh memory instead of waiting for the GPU to
        // finish with the previous contents.
        if (FAILED(context->Map(companion, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
            std::fprintf(stderr, "Map failed\n");
            return 1;
        }
        // Rows go in reversed: destination row 0 takes source row 1079. Each row is copied on its
        // own because RowPitch may be larger than the 7680 bytes of pixels in a row.
        for (int32_t r = 0; r < size.y; ++r) {
            std::memcpy(static_cast<uint8_t*>(mapped.pData) + r * mapped.RowPitch,
                        frame.data() + (size.y - 1 - r) * rowBytes, rowBytes);
        }
        context->Unmap(companion, 0);
    }
    const double mapOnly = (Now() - start) / frames;
    start = Now();
    for (int i = 0; i < frames; ++i) {
        // Flush only submits the queued copy and does not wait for it, so this measures the CPU's
        // cost of issuing the work, not the time until the GPU is done.
        context->CopyResource(texture, companion);
        context->Flush();
    }
    const double copyOnly = (Now() - start) / frames;
    companion->Release();

    std::printf("frame %dx%d (%zu bytes), %d frames, feature level %x\n", size.x, size.y, bytes,
                frames, static_cast<unsigned>(factory->GetDevice()->GetFeatureLevel()));
    // Seconds become milliseconds, and bytes per second become units of 1e6 bytes: 2 ms per frame
    // would print 4147.2 MB/s.
    std::printf("UpdateFromBuffer %8.3f ms/frame  %8.1f MB/s\n", update * 1e3,
                bytes / update / 1e6);
    std::printf("memcpy           %8.3f ms/frame  %8.1f MB/s\n", plain * 1e3, bytes / plain / 1e6);
    std::printf("ratio            %8.2f\n", update / plain);
    std::printf("of which: Map, rows, Unmap %8.3f ms; CopyResource, Flush %8.3f ms\n",
                mapOnly * 1e3, copyOnly * 1e3);
    factory->ReleaseTexture(texture);
    return 0;
}
