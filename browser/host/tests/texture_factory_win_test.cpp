// The Direct3D 11 texture factory on a real device. Under Wine the device runs on OpenGL and
// needs an X display (scripts/test starts a virtual one); Wine has no shared handles and no
// keyed mutexes, so the cases that need them say so and skip.

#include "browser/host/texture_factory_win.h"

#include <d3d11_1.h>
#include <dxgi1_2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "browser/host/tests/log_capture.h"

namespace vrx {
namespace browser {
namespace {

using scene::Rect;
using scene::Vec2D;
using testing::LogCapture;

// The log channel a captured line must carry for HasLine to count it.
constexpr char kChannel[] = "VRX_Browser";

// A COM object's reference count, left as it was.
ULONG RefCount(IUnknown* object) {
    // Both calls return the count after their change, so the value from Release is the count
    // before AddRef. The caller must hold a reference or otherwise know the object is alive.
    object->AddRef();
    return object->Release();
}

// Matches level and channel exactly but the text only as a suffix, so a line may have anything in
// front of the expected words. The size test comes first because the unsigned subtraction in
// compare would wrap for a line shorter than the text.
bool HasLine(const LogCapture& log, LogLevel level, const std::string& text) {
    for (const LogCapture::Line& line : log.lines) {
        if (line.level == level && line.channel == kChannel && line.text.size() >= text.size() &&
            line.text.compare(line.text.size() - text.size(), text.size(), text) == 0) {
            return true;
        }
    }
    return false;
}

// The LUIDs of the adapters DXGI enumerates, read the way the factory reads them.
std::vector<uint64_t> AdapterLuids() {
    std::vector<uint64_t> luids;
    HMODULE dxgi = LoadLibraryW(L"dxgi.dll");
    if (dxgi == nullptr) {
        return luids;
    }
    using CreateFactory = HRESULT(WINAPI*)(REFIID, void**);
    auto create = reinterpret_cast<CreateFactory>(
        reinterpret_cast<void*>(GetProcAddress(dxgi, "CreateDXGIFactory1")));
    IDXGIFactory1* factory = nullptr;
    if (create != nullptr &&
        SUCCEEDED(create(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)))) {
        IDXGIAdapter1* adapter = nullptr;
        // EnumAdapters1 fails once the index passes the last adapter, which ends the loop. Each
        // success hands out a reference that must be released before the next round overwrites the
        // pointer.
        for (UINT i = 0; SUCCEEDED(factory->EnumAdapters1(i, &adapter)); ++i) {
            DXGI_ADAPTER_DESC1 desc;
            if (SUCCEEDED(adapter->GetDesc1(&desc))) {
                // The high half is widened to 64 bits before the shift, since shifting a 32-bit
                // value by 32 is undefined. HighPart 1 and LowPart 5 give 0x100000005.
                luids.push_back(
                    (static_cast<uint64_t>(static_cast<uint32_t>(desc.AdapterLuid.HighPart))
                     << 32) |
                    desc.AdapterLuid.LowPart);
            }
            adapter->Release();
        }
        factory->Release();
    }
    // The library goes last: releasing the factory or an adapter runs code inside dxgi.dll.
    FreeLibrary(dxgi);
    return luids;
}

// The LUID of the adapter a device runs on, 0 when it cannot be told.
uint64_t DeviceAdapterLuid(ID3D11Device* device) {
    // A Direct3D 11 device also implements IDXGIDevice, and that interface leads to its adapter.
    // Both GetAdapter and QueryInterface add references, which are released here on the way out.
    IDXGIDevice* dxgiDevice = nullptr;
    if (FAILED(
            device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgiDevice)))) {
        return 0;
    }
    uint64_t luid = 0;
    IDXGIAdapter* adapter = nullptr;
    if (SUCCEEDED(dxgiDevice->GetAdapter(&adapter))) {
        DXGI_ADAPTER_DESC desc;
        if (SUCCEEDED(adapter->GetDesc(&desc))) {
            // Packed the same way as in AdapterLuids, so the two results can be compared directly.
            luid = (static_cast<uint64_t>(static_cast<uint32_t>(desc.AdapterLuid.HighPart)) << 32) |
                   desc.AdapterLuid.LowPart;
        }
        adapter->Release();
    }
    dxgiDevice->Release();
    return luid;
}

bool IsWindows8OrLater() {
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    version.dwMajorVersion = 6;
    version.dwMinorVersion = 2;
    DWORDLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                              mask) != FALSE;
}

// A frame of distinct 32-bit pixels: row r, column c holds (r << 16) | c | base.
std::vector<uint32_t> Pattern(const Vec2D& size, uint32_t base) {
    // Pixels stay distinct while columns fit in 16 bits and rows do not run into the bits of base.
    // With base 0xAB000000, row 2, column 3 holds 0xAB020003, so a misplaced pixel shows where it
    // came from and a different base tells two frames apart.
    std::vector<uint32_t> pixels(static_cast<size_t>(size.x) * size.y);
    for (int32_t r = 0; r < size.y; ++r) {
        for (int32_t c = 0; c < size.x; ++c) {
            pixels[static_cast<size_t>(r) * size.x + c] =
                base | (static_cast<uint32_t>(r) << 16) | static_cast<uint32_t>(c);
        }
    }
    return pixels;
}

// Keeps d3d11.dll and dxgi.dll loaded for the whole run: a factory unloads them when it goes,
// and a test may still hold a texture of its device then.
class PinnedLibraries : public ::testing::Environment {
public:
    void SetUp() override {
        // Each LoadLibraryW adds to the module's count in this process, so a factory's own
        // FreeLibrary cannot bring it to zero before TearDown gives these back.
        d3d11_ = LoadLibraryW(L"d3d11.dll");
        dxgi_ = LoadLibraryW(L"dxgi.dll");
    }
    void TearDown() override {
        FreeLibrary(d3d11_);
        FreeLibrary(dxgi_);
    }

private:
    HMODULE d3d11_ = nullptr;
    HMODULE dxgi_ = nullptr;
};
::testing::Environment* const kPinnedLibraries =
    ::testing::AddGlobalTestEnvironment(new PinnedLibraries);

class TextureFactoryTest : public ::testing::Test {
protected:
    // Every test in this fixture gets a fresh factory on the default adapter. A fatal failure here
    // keeps the test body from running, so the bodies use factory_ and device_ without checking
    // them.
    void SetUp() override {
        factory_ = TextureFactoryWindows::Create(0, &lacksD3D11_1_);
        ASSERT_NE(factory_, nullptr)
            << "no Direct3D 11 device; under Wine it needs an X display in DISPLAY";
        // GetDevice adds no reference, as the count in DestructionReleasesTheCompanionsLeft shows.
        // A test that uses device_ after the factory is gone must take a reference first.
        device_ = factory_->GetDevice();
        context_ = factory_->GetContext();
    }

    // Reads a texture's pixels back through a staging copy, rows top first.
    std::vector<uint32_t> ReadBack(ID3D11Texture2D* texture) {
        // The CPU cannot map a default-usage texture here, so the pixels go through a staging
        // texture with the same size and format. On failure the test is marked failed and the
        // result is empty, which is why callers compare sizes before indexing.
        D3D11_TEXTURE2D_DESC desc;
        texture->GetDesc(&desc);
        desc.Usage = D3D11_USAGE_STAGING;
        // A staging resource may have no bind flags and may not be shared, so both fields are
        // cleared from the copied description.
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        std::vector<uint32_t> pixels;
        ID3D11Texture2D* staging = nullptr;
        if (FAILED(device_->CreateTexture2D(&desc, nullptr, &staging))) {
            ADD_FAILURE() << "no staging texture";
            return pixels;
        }
        context_->CopyResource(staging, texture);
        D3D11_MAPPED_SUBRESOURCE mapped;
        // Mapping for read without the do-not-wait flag blocks until the queued CopyResource has
        // finished, so no separate flush or fence is needed.
        if (SUCCEEDED(context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
            pixels.resize(static_cast<size_t>(desc.Width) * desc.Height);
            for (UINT r = 0; r < desc.Height; ++r) {
                // The mapped rows lie RowPitch bytes apart, which may be more than Width * 4.
                // Copying row by row leaves the padding out, so the result is tightly packed and
                // comparable with Pattern.
                std::memcpy(&pixels[static_cast<size_t>(r) * desc.Width],
                            static_cast<const uint8_t*>(mapped.pData) + r * mapped.RowPitch,
                            desc.Width * 4);
            }
            context_->Unmap(staging, 0);
        } else {
            ADD_FAILURE() << "staging texture not mapped";
        }
        staging->Release();
        return pixels;
    }

    // Writes pixels (rows top first) straight into a default-usage texture.
    void Fill(ID3D11Texture2D* texture, const std::vector<uint32_t>& pixels) {
        // The size comes from the texture, so pixels must hold at least that many entries. The
        // null box means the whole texture, and size.x * 4 is the distance between rows in the
        // tightly packed source.
        const Vec2D size = factory_->GetTextureSize(texture);
        context_->UpdateSubresource(texture, 0, nullptr, pixels.data(), size.x * 4, 0);
    }

    // The only owner among these members; device_ and context_ are plain pointers into what the
    // factory holds.
    std::unique_ptr<TextureFactoryWindows> factory_;
    bool lacksD3D11_1_ = false;
    ID3D11Device* device_ = nullptr;
    ID3D11DeviceContext* context_ = nullptr;
};

// --- Initialize ---

TEST_F(TextureFactoryTest, DefaultAdapterReportsWhetherTheDeviceLacksD3D11_1) {
    EXPECT_FALSE(factory_->HasFailed());
    const D3D_FEATURE_LEVEL level = device_->GetFeatureLevel();
    // The flag must agree with the level the device really got: false for 11_1 alone, true for
    // 11_0 and everything below it.
    EXPECT_EQ(lacksD3D11_1_, level != D3D_FEATURE_LEVEL_11_1) << std::hex << level;
    EXPECT_GE(level, D3D_FEATURE_LEVEL_9_1);
    // Before Windows 8 no level list is passed, and the default levels stop at 11_0. (A Wine 8
    // prefix reports Windows 7.)
    if (!IsWindows8OrLater()) {
        EXPECT_LE(level, D3D_FEATURE_LEVEL_11_0);
        EXPECT_TRUE(lacksD3D11_1_);
    }
}

// Makes one factory for each adapter listed and asks the resulting device where it runs. Comparing
// the LUID catches a factory that succeeds but silently falls back to the default adapter.
TEST(TextureFactoryInitializeTest, MakesTheDeviceOnTheAdapterWithTheLuid) {
    const std::vector<uint64_t> luids = AdapterLuids();
    ASSERT_FALSE(luids.empty()) << "DXGI enumerates no adapter";
    for (uint64_t luid : luids) {
        SCOPED_TRACE(luid);
        bool lacks = false;
        std::unique_ptr<TextureFactoryWindows> factory =
            TextureFactoryWindows::Create(luid, &lacks);
        ASSERT_NE(factory, nullptr);
        EXPECT_EQ(DeviceAdapterLuid(factory->GetDevice()), luid);
        EXPECT_EQ(lacks, factory->GetDevice()->GetFeatureLevel() != D3D_FEATURE_LEVEL_11_1);
    }
}

TEST(TextureFactoryInitializeTest, LuidOfNoAdapterFails) {
    const std::vector<uint64_t> luids = AdapterLuids();
    // Begins at a value unlikely to be in use and counts up past any match. The list is finite, so
    // this soon ends on a LUID that no listed adapter has.
    uint64_t unknown = 0xFFFFFFF0FFFFFFF0ull;
    while (std::find(luids.begin(), luids.end(), unknown) != luids.end()) {
        ++unknown;
    }
    LogCapture log;
    bool lacks = false;
    EXPECT_EQ(TextureFactoryWindows::Create(unknown, &lacks), nullptr);
    EXPECT_TRUE(
        HasLine(log, kLogLevel_ERROR, "Failed to find the GPU adapter with the specified Luid."));

    // Initialize itself answers the same, and a later good call still succeeds.
    TextureFactoryWindows factory;
    EXPECT_FALSE(factory.Initialize(unknown, nullptr));
    EXPECT_EQ(factory.GetDevice(), nullptr);
    // The same object is used again, so this also shows that the failed attempt left nothing
    // behind that would make it count as initialized.
    EXPECT_TRUE(factory.Initialize(0, nullptr));
}

TEST_F(TextureFactoryTest, SecondInitializeIsRefused) {
    LogCapture log;
    ID3D11Device* device = factory_->GetDevice();
    EXPECT_FALSE(factory_->Initialize(0, nullptr));
    // The unchanged pointer shows that the refused call did not replace the working device, which
    // textures already handed out depend on.
    EXPECT_EQ(factory_->GetDevice(), device);
    EXPECT_TRUE(HasLine(log, kLogLevel_WARNING,
                        "[TextureFactory]: Initialize called on an initialized factory"));
}

// Calls the operations on an object whose Initialize was never run. Each must answer with its
// failure value, null, false or a 0 x 0 size, and not touch a device that is not there.
TEST(TextureFactoryUninitializedTest, EveryOperationFailsCleanly) {
    LogCapture log;
    TextureFactoryWindows factory;
    const std::string uninitialized =
        "[TextureFactory]: Tried to open a shared texture when the TextureFactory is "
        "uninitialized";
    EXPECT_EQ(factory.CreateTexture(4, 4, true), nullptr);
    EXPECT_TRUE(HasLine(log, kLogLevel_WARNING, uninitialized));
    // CreateTexture and OpenSharedTexture log the same words. Without clearing, the line from the
    // first call would satisfy the check for the second.
    log.lines.clear();
    EXPECT_EQ(factory.OpenSharedTexture(nullptr), nullptr);
    EXPECT_TRUE(HasLine(log, kLogLevel_WARNING, uninitialized));
    EXPECT_FALSE(factory.CopySharedTexture(nullptr, nullptr, Rect(0, 0, 1, 1)));
    uint32_t pixel = 0;
    EXPECT_FALSE(factory.UpdateFromBuffer(nullptr, &pixel, Vec2D(1, 1)));
    EXPECT_EQ(factory.GetTextureSize(nullptr), Vec2D(0, 0));
    factory.ReleaseTexture(nullptr);
    // Being called too early is a refusal, not a device failure, so the failure flag stays down.
    EXPECT_FALSE(factory.HasFailed());
}

// --- CreateTexture, GetTextureSize, ReleaseTexture ---

TEST_F(TextureFactoryTest, PixelBufferTextureIsBgraWithACompanion) {
    // The expected format and the number of device references for either value of the flag. A
    // companion is not visible from outside, so the test infers it from the references that device
    // children hold on their device.
    struct Case {
        bool forPixelBuffer;
        DXGI_FORMAT format;
        ULONG deviceReferences;  // the texture, and its companion when it has one
    };
    const Case cases[] = {
        {true, DXGI_FORMAT_B8G8R8A8_UNORM, 2},
        {false, DXGI_FORMAT_R8G8B8A8_UNORM, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.forPixelBuffer);
        // Taken inside the loop, so each case measures its own change. It is also the value the
        // count must return to after the release.
        const ULONG before = RefCount(device_);
        ID3D11Texture2D* texture = factory_->CreateTexture(7, 5, c.forPixelBuffer);
        ASSERT_NE(texture, nullptr);
        // With a pixel buffer the count grows by 2, for texture and companion; without one it
        // grows by 1.
        EXPECT_EQ(RefCount(device_), before + c.deviceReferences);

        D3D11_TEXTURE2D_DESC desc;
        texture->GetDesc(&desc);
        EXPECT_EQ(desc.Format, c.format);
        EXPECT_EQ(desc.Width, 7u);
        EXPECT_EQ(desc.Height, 5u);
        EXPECT_EQ(desc.MipLevels, 1u);
        EXPECT_EQ(desc.ArraySize, 1u);
        EXPECT_EQ(desc.SampleDesc.Count, 1u);
        EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
        EXPECT_EQ(desc.BindFlags,
                  static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET));
        EXPECT_EQ(desc.CPUAccessFlags, 0u);
        EXPECT_EQ(desc.MiscFlags, static_cast<UINT>(D3D11_RESOURCE_MISC_SHARED));
        EXPECT_EQ(factory_->GetTextureSize(texture), Vec2D(7, 5));

        // Only a texture with a companion can be filled from a buffer.
        LogCapture log;
        const std::vector<uint32_t> pixels = Pattern(Vec2D(7, 5), 0);
        EXPECT_EQ(factory_->UpdateFromBuffer(texture, pixels.data(), Vec2D(7, 5)),
                  c.forPixelBuffer);
        // Comparing the two booleans checks both directions: the warning must appear for the
        // texture without a companion and must not appear for the other.
        EXPECT_EQ(HasLine(log, kLogLevel_WARNING,
                          "[TextureFactory]: UpdateFromBuffer needs a texture created for a "
                          "pixel buffer."),
                  !c.forPixelBuffer);

        // The handed-out reference is the only one: the test's own goes last.
        texture->AddRef();
        // The extra reference keeps the pointer valid after ReleaseTexture. A final count of 0
        // then proves that the factory gave up exactly the reference it handed out and kept none.
        factory_->ReleaseTexture(texture);
        EXPECT_EQ(texture->Release(), 0u);
        EXPECT_EQ(RefCount(device_), before) << "a texture or companion leaked";
    }
}

TEST_F(TextureFactoryTest, SizeWithoutPixelsIsRefused) {
    // Zero and negative values are tried in each dimension. Direct3D takes unsigned sizes, so -1
    // would turn into 4294967295 if it were passed on unchecked.
    const Vec2D sizes[] = {{0, 4}, {4, 0}, {-1, 4}, {4, -1}, {INT_MIN, INT_MIN}};
    for (const Vec2D& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.x << "x" << size.y);
        LogCapture log;
        EXPECT_EQ(factory_->CreateTexture(size.x, size.y, true), nullptr);
        EXPECT_TRUE(HasLine(log, kLogLevel_WARNING,
                            "[TextureFactory]: Failed to create a destination texture to copy "
                            "the shared texture to."));
    }
}

TEST_F(TextureFactoryTest, ReleaseOfNullDoesNothing) {
    const ULONG before = RefCount(device_);
    // The unchanged device count shows that a null argument neither released nor created anything.
    factory_->ReleaseTexture(nullptr);
    EXPECT_EQ(RefCount(device_), before);
    EXPECT_EQ(factory_->GetTextureSize(nullptr), Vec2D(0, 0));
}

TEST_F(TextureFactoryTest, DestructionReleasesTheCompanionsLeft) {
    ID3D11Texture2D* texture = factory_->CreateTexture(8, 8, true);
    ASSERT_NE(texture, nullptr);
    // Keeps the device alive once the factory drops its own reference; without it the count below
    // could not be read.
    device_->AddRef();
    // The texture is deliberately not released first. The factory must drop the companion it still
    // keeps for it, and must leave the texture itself, which belongs to the caller.
    factory_.reset();
    // Left: the test's reference and the one the texture holds.
    EXPECT_EQ(RefCount(device_), 2u);
    // The order matters: the texture gives up its device reference here, so the test's own release
    // is the last one and must return 0. A leaked companion would have made the count above 3.
    texture->Release();
    EXPECT_EQ(device_->Release(), 0u);
}

// --- UpdateFromBuffer ---

TEST_F(TextureFactoryTest, UpdateFromBufferStoresTheRowsBottomFirst) {
    // Covers a single pixel, odd and even heights, and narrow or odd widths such as 17, whose 68
    // bytes per row may be less than the mapped row pitch. Code that ignored the pitch would shift
    // the later rows.
    const Vec2D sizes[] = {{2, 2}, {1, 1}, {3, 4}, {17, 5}, {64, 3}};
    for (const Vec2D& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.x << "x" << size.y);
        ID3D11Texture2D* texture = factory_->CreateTexture(size.x, size.y, true);
        ASSERT_NE(texture, nullptr);
        // The non-zero base makes every pixel differ from zeroed memory, so a row that was never
        // written cannot pass.
        const std::vector<uint32_t> frame = Pattern(size, 0xAB000000u);
        ASSERT_TRUE(factory_->UpdateFromBuffer(texture, frame.data(), size));
        const std::vector<uint32_t> stored = ReadBack(texture);
        ASSERT_EQ(stored.size(), frame.size());
        for (int32_t r = 0; r < size.y; ++r) {
            for (int32_t c = 0; c < size.x; ++c) {
                // Stored row r must equal frame row height - 1 - r. For 3 x 4, stored row 0,
                // column 1 is index 1 and must equal frame index 3 * 3 + 1 = 10, which holds
                // 0xAB030001.
                ASSERT_EQ(stored[static_cast<size_t>(r) * size.x + c],
                          frame[static_cast<size_t>(size.y - 1 - r) * size.x + c])
                    << "row " << r << " column " << c;
            }
        }
        factory_->ReleaseTexture(texture);
    }
}

TEST_F(TextureFactoryTest, UpdateFromBufferRefusesAnotherSizeAndKeepsTheTexture) {
    const Vec2D size(6, 4);
    ID3D11Texture2D* texture = factory_->CreateTexture(size.x, size.y, true);
    ASSERT_NE(texture, nullptr);
    const std::vector<uint32_t> frame = Pattern(size, 0x11000000u);
    ASSERT_TRUE(factory_->UpdateFromBuffer(texture, frame.data(), size));
    // Read back and not taken from frame, because the stored rows are in reverse order. Comparing
    // with this later needs no flipping.
    const std::vector<uint32_t> before = ReadBack(texture);

    // A buffer large enough for any of these, so that a copy would not crash but show.
    const std::vector<uint32_t> other = Pattern(Vec2D(16, 16), 0x22000000u);
    // The first four miss by one in a single dimension. In the last, -6 * -4 is 24, the same as 6
    // * 4, so a check of the pixel count alone would let it through.
    const Vec2D wrong[] = {{6, 3}, {5, 4}, {7, 4}, {6, 5}, {0, 0}, {-6, -4}};
    for (const Vec2D& w : wrong) {
        SCOPED_TRACE(::testing::Message() << w.x << "x" << w.y);
        LogCapture log;
        EXPECT_FALSE(factory_->UpdateFromBuffer(texture, other.data(), w));
        // Exactly one line for each refusal, and that one a warning. The conditional below avoids
        // indexing an empty list: with no line it yields the info level, which fails the
        // comparison instead of crashing.
        EXPECT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines.empty() ? kLogLevel_INFO : log.lines[0].level, kLogLevel_WARNING);
    }
    // A null buffer with the right size and a null texture are refused as well, before the final
    // comparison confirms that none of the calls changed a pixel.
    EXPECT_FALSE(factory_->UpdateFromBuffer(texture, nullptr, size));
    EXPECT_FALSE(factory_->UpdateFromBuffer(nullptr, other.data(), size));
    EXPECT_EQ(ReadBack(texture), before);
    factory_->ReleaseTexture(texture);
}

TEST_F(TextureFactoryTest, ReleasedTextureHasNoCompanionLeft) {
    ID3D11Texture2D* texture = factory_->CreateTexture(4, 4, true);
    ASSERT_NE(texture, nullptr);
    // The test's own reference keeps the object (and so its address) alive past the release.
    texture->AddRef();
    factory_->ReleaseTexture(texture);
    const std::vector<uint32_t> frame = Pattern(Vec2D(4, 4), 0);
    // The texture is alive and the size fits, so only the missing companion can cause the refusal.
    // A companion kept past the release could be matched to a later texture that happens to get
    // the same address.
    EXPECT_FALSE(factory_->UpdateFromBuffer(texture, frame.data(), Vec2D(4, 4)));
    EXPECT_EQ(texture->Release(), 0u);
}

// --- Shared handles ---

TEST_F(TextureFactoryTest, SharedHandleOpensTheSameTexture) {
    ID3D11Texture2D* texture = factory_->CreateTexture(16, 8, false);
    ASSERT_NE(texture, nullptr);
    LogCapture log;
    // A null handle is accepted only together with the logged error, so a silent failure still
    // fails the test before it is skipped.
    SharedTextureHandle handle = factory_->GetSharedHandle(texture);
    if (handle == nullptr) {
        EXPECT_TRUE(HasLine(log, kLogLevel_ERROR,
                            "[TextureFactory] Failed to get the shared handle of the copied "
                            "shared texture."));
        factory_->ReleaseTexture(texture);
        GTEST_SKIP() << "IDXGIResource::GetSharedHandle fails here (a stub in Wine): a shared "
                        "handle cannot be made, so it cannot be opened either";
    }
    ID3D11Texture2D* opened = factory_->OpenSharedTexture(handle);
    // Failing to open is excused only when the device lacks Direct3D 11.1. On an 11.1 device the
    // same null goes on to the assertion below and fails.
    if (opened == nullptr && lacksD3D11_1_) {
        factory_->ReleaseTexture(texture);
        GTEST_SKIP() << "the device has no Direct3D 11.1, which opening a shared texture needs";
    }
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(factory_->GetTextureSize(opened), Vec2D(16, 8));
    // The opened texture is a reference of its own, separate from the created one. Both go through
    // ReleaseTexture, which therefore also has to accept a texture without a companion.
    factory_->ReleaseTexture(opened);
    factory_->ReleaseTexture(texture);
}

TEST_F(TextureFactoryTest, SharedHandleOfNoTextureIsRefused) {
    LogCapture log;
    EXPECT_EQ(factory_->GetSharedHandle(nullptr), nullptr);
    EXPECT_TRUE(HasLine(log, kLogLevel_ERROR,
                        "[TextureFactory] Failed to query the texture's resource interface. "
                        "Unable to acquire the shared texture handle"));
}

TEST_F(TextureFactoryTest, OpeningAHandleThatIsNoSharedTextureFails) {
    // What the device answers for such a handle decides the line: Windows says E_INVALIDARG,
    // Wine's OpenSharedResource1 is a stub that answers E_NOTIMPL for every handle.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ID3D11Device1* device1 = nullptr;
    std::string expected;
    // The test first puts the same question to the device directly and builds the expected line
    // from the answer. That way one test holds on every platform without naming it.
    if (FAILED(
            device_->QueryInterface(__uuidof(ID3D11Device1), reinterpret_cast<void**>(&device1)))) {
        expected =
            "[TextureFactory] Failed to query DirectX 11.1 device. CEF shared texture requires "
            "DirectX 11.1";
    } else {
        ID3D11Texture2D* texture = nullptr;
        const HRESULT hr = device1->OpenSharedResource1(event, __uuidof(ID3D11Texture2D),
                                                        reinterpret_cast<void**>(&texture));
        device1->Release();
        ASSERT_NE(hr, S_OK) << "an event opened as a texture";
        if (hr == E_INVALIDARG) {
            expected =
                "[TextureFactory]: The handle passed in to OpenSharedTexture does not point to a "
                "valid shared texture.";
        } else {
            char text[128];
            // The code is printed as a signed decimal, as the factory's line has it: E_NOTIMPL,
            // 0x80004001, appears as -2147467263.
            std::snprintf(text, sizeof(text),
                          "[TextureFactory]: OpenSharedTexture encountered an unexpected error "
                          "with code: %ld",
                          static_cast<long>(hr));
            expected = text;
        }
    }
    LogCapture log;
    EXPECT_EQ(factory_->OpenSharedTexture(event), nullptr);
    EXPECT_EQ(factory_->OpenSharedTexture(nullptr), nullptr);
    // One line for each of the two calls. HasLine needs only one of them to match, so the count is
    // what shows that the null handle was reported too.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_TRUE(HasLine(
        log, expected.find("11.1 device") != std::string::npos ? kLogLevel_ERROR : kLogLevel_INFO,
        expected))
        << expected;
    CloseHandle(event);
}

// --- CopySharedTexture ---

// A source texture whose keyed mutex answers AcquireSync with a chosen code. The factory may
// ask its size and its mutex; anything reaching the device with it would be a fault.
class FakeKeyedMutex final : public IDXGIKeyedMutex {
public:
    // The code given here is returned by every AcquireSync call, which lets a test produce results
    // that are hard to provoke from a real mutex.
    explicit FakeKeyedMutex(HRESULT acquireResult) : acquireResult_(acquireResult) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // Success adds a reference, as COM requires, so a caller that forgets its Release leaves
        // the count at 2 where the tests look for 1.
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IDXGIKeyedMutex)) {
            *object = static_cast<IDXGIKeyedMutex*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // These only count and never delete. The fakes live on the stack of a test, so reaching 0 must
    // not free them.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** parent) override {
        *parent = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void** device) override {
        *device = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AcquireSync(UINT64 key, DWORD milliseconds) override {
        // Recorded before the result is returned, so failed attempts are listed as well.
        acquires.push_back({key, milliseconds});
        return acquireResult_;
    }
    HRESULT STDMETHODCALLTYPE ReleaseSync(UINT64 key) override {
        releases.push_back(key);
        return S_OK;
    }

    struct Acquire {
        UINT64 key;
        DWORD milliseconds;
    };
    // Public so that tests can read them afterwards: the keys and timeouts asked for, the keys
    // released, and the current count, which starts at 1 for the test's own hold.
    std::vector<Acquire> acquires;
    std::vector<UINT64> releases;
    ULONG references = 1;

private:
    HRESULT acquireResult_;
};

// Stands in for a shared texture: it describes its size through GetDesc and passes requests for
// the keyed mutex to its member. It has no storage and no device behind it, so it suits only cases
// in which the factory stops before copying.
class FakeSourceTexture final : public ID3D11Texture2D {
public:
    FakeSourceTexture(UINT width, UINT height, HRESULT acquireResult) : mutex(acquireResult) {
        desc_ = {};
        desc_.Width = width;
        desc_.Height = height;
        desc_.MipLevels = 1;
        desc_.ArraySize = 1;
        desc_.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc_.SampleDesc.Count = 1;
        desc_.Usage = D3D11_USAGE_DEFAULT;
        desc_.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == __uuidof(IDXGIKeyedMutex)) {
            // The reference goes to the mutex, not to this texture. The two counts are separate,
            // so a test can tell which interface was leaked.
            return mutex.QueryInterface(iid, object);
        }
        // The listed interfaces form a single inheritance chain, so one pointer serves all of
        // them. Everything else is refused with a null result.
        if (iid == __uuidof(IUnknown) || iid == __uuidof(ID3D11DeviceChild) ||
            iid == __uuidof(ID3D11Resource) || iid == __uuidof(ID3D11Texture2D)) {
            *object = static_cast<ID3D11Texture2D*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override { *device = nullptr; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override {
        return E_NOTIMPL;
    }
    void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* dimension) override {
        *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    }
    void STDMETHODCALLTYPE SetEvictionPriority(UINT) override {}
    UINT STDMETHODCALLTYPE GetEvictionPriority() override { return 0; }
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override { *desc = desc_; }

    FakeKeyedMutex mutex;
    ULONG references = 1;

private:
    D3D11_TEXTURE2D_DESC desc_;
};

TEST_F(TextureFactoryTest, CopyWithoutTheMutexHeldNeverCopies) {
    struct Case {
        const char* name;
        HRESULT acquireResult;
    };
    // WAIT_TIMEOUT (258) and WAIT_ABANDONED (128) are positive, so SUCCEEDED is true for them
    // although the mutex was not acquired normally. The last two are ordinary failures. A factory
    // that tested with SUCCEEDED would go on to copy in the first two cases.
    const Case cases[] = {
        {"WAIT_TIMEOUT", static_cast<HRESULT>(WAIT_TIMEOUT)},
        {"WAIT_ABANDONED", static_cast<HRESULT>(WAIT_ABANDONED)},
        {"DXGI_ERROR_INVALID_CALL", DXGI_ERROR_INVALID_CALL},
        {"E_FAIL", E_FAIL},
    };
    const Vec2D size(64, 80);
    ID3D11Texture2D* destination = factory_->CreateTexture(size.x, size.y, false);
    ASSERT_NE(destination, nullptr);
    const std::vector<uint32_t> content = Pattern(size, 0x5A000000u);
    Fill(destination, content);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSourceTexture source(size.x, size.y, c.acquireResult);
        // The rectangle lies well inside both 64 x 80 textures, so the acquire result is the only
        // reason to refuse.
        EXPECT_FALSE(factory_->CopySharedTexture(destination, &source, Rect(10, 20, 30, 40)));
        ASSERT_EQ(source.mutex.acquires.size(), 1u);
        // One attempt with key 1, the key under which a producer hands over a frame, and a timeout
        // of 0, so the caller is never blocked waiting for it.
        EXPECT_EQ(source.mutex.acquires[0].key, 1u);
        EXPECT_EQ(source.mutex.acquires[0].milliseconds, 0u);
        EXPECT_TRUE(source.mutex.releases.empty()) << "released a mutex it does not hold";
        // The mutex interface obtained from the source must be released on the failure path too,
        // which brings both counts back to 1.
        EXPECT_EQ(source.mutex.references, 1u) << "the mutex interface leaked";
        EXPECT_EQ(source.references, 1u);
    }
    // Checked once after all cases: a copy in any one of them that altered the destination would
    // show here.
    EXPECT_EQ(ReadBack(destination), content);
    factory_->ReleaseTexture(destination);
}

TEST_F(TextureFactoryTest, CopyOfARectangleOutsideTheTexturesDoesNothing) {
    // Destination 64 x 80, source 48 x 100: a copy may touch x < 48 and y < 80.
    const Rect outside[] = {
        {48, 0, 10, 10},          {0, 80, 10, 10},
        {64, 80, 5, 5},           {-20, 5, 20, 5},
        {5, -30, 5, 30},          {10, 10, 0, 10},
        {10, 10, 10, 0},          {10, 10, -5, 10},
        {INT_MAX, 0, INT_MAX, 5}, {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
    };
    ID3D11Texture2D* destination = factory_->CreateTexture(64, 80, false);
    ASSERT_NE(destination, nullptr);
    for (const Rect& rect : outside) {
        SCOPED_TRACE(::testing::Message()
                     << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height);
        // This mutex would be granted, so a refusal can come only from the rectangle. The sizes
        // differ from the destination in both directions, so each texture sets the limit in one
        // dimension.
        FakeSourceTexture source(48, 100, S_OK);
        LogCapture log;
        EXPECT_FALSE(factory_->CopySharedTexture(destination, &source, rect));
        EXPECT_TRUE(source.mutex.acquires.empty()) << "the mutex was taken for no copy";
        EXPECT_TRUE(HasLine(log, kLogLevel_WARNING,
                            "[TextureFactory]: The rectangle to copy lies outside the shared "
                            "textures."));
    }
    // Either texture being null is refused; the real destination serves as the other argument both
    // times.
    EXPECT_FALSE(factory_->CopySharedTexture(nullptr, destination, Rect(0, 0, 1, 1)));
    EXPECT_FALSE(factory_->CopySharedTexture(destination, nullptr, Rect(0, 0, 1, 1)));
    factory_->ReleaseTexture(destination);
}

TEST(ClipRectToSizesTest, KeepsThePartInsideBothSizes) {
    struct Case {
        Rect rect;
        Vec2D first;
        Vec2D second;
        bool inside;
        Rect clipped;
    };
    // Each row gives a rectangle, two sizes, whether anything is left, and what is left. For {50,
    // 70, 30, 40} the smaller limits are 60 and 80, so it becomes 10 x 10. {-5, -7, 10, 10} ends
    // at 5 and 3, so it becomes 5 x 3 from the origin. {63, 79, INT_MAX, INT_MAX} must keep one
    // pixel although its end does not fit in 32 bits.
    const Case cases[] = {
        {{10, 20, 30, 40}, {64, 80}, {64, 80}, true, {10, 20, 30, 40}},
        {{0, 0, 64, 80}, {64, 80}, {64, 80}, true, {0, 0, 64, 80}},
        {{50, 70, 30, 40}, {64, 80}, {60, 100}, true, {50, 70, 10, 10}},
        {{-5, -7, 10, 10}, {64, 80}, {64, 80}, true, {0, 0, 5, 3}},
        {{-100, -100, 1000, 1000}, {64, 80}, {32, 90}, true, {0, 0, 32, 80}},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {64, 80}, {64, 80}, false, {}},
        {{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {64, 80}, {64, 80}, false, {}},
        {{63, 79, INT_MAX, INT_MAX}, {64, 80}, {64, 80}, true, {63, 79, 1, 1}},
        {{60, 0, 10, 10}, {64, 80}, {60, 80}, false, {}},
        {{0, 0, 10, 10}, {0, 0}, {64, 80}, false, {}},
        {{0, 0, 10, 10}, {-5, 80}, {64, 80}, false, {}},
        {{5, 5, 0, 3}, {64, 80}, {64, 80}, false, {}},
        {{5, 5, -3, 3}, {64, 80}, {64, 80}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height);
        // Starts with values no expected result has, so a call that returns true without writing
        // the output fails. When nothing is left, the output is not examined.
        Rect clipped(-1, -1, -1, -1);
        EXPECT_EQ(ClipRectToSizes(c.rect, c.first, c.second, &clipped), c.inside);
        if (c.inside) {
            EXPECT_EQ(clipped, c.clipped);
        }
    }
}

TEST_F(TextureFactoryTest, CopyNeedsTheSourcesKeyedMutex) {
    ID3D11Texture2D* destination = factory_->CreateTexture(32, 32, false);
    // The factory makes its textures with the plain shared flag, not the keyed-mutex one, so this
    // source is a real texture that has no mutex to offer. The copy must be refused although size
    // and rectangle fit.
    ID3D11Texture2D* source = factory_->CreateTexture(32, 32, false);
    ASSERT_NE(destination, nullptr);
    ASSERT_NE(source, nullptr);
    LogCapture log;
    EXPECT_FALSE(factory_->CopySharedTexture(destination, source, Rect(0, 0, 8, 8)));
    EXPECT_TRUE(HasLine(log, kLogLevel_INFO,
                        "[TextureFactory]: Failed to query keyed mutex from source shared "
                        "texture."));
    factory_->ReleaseTexture(source);
    factory_->ReleaseTexture(destination);
}

TEST_F(TextureFactoryTest, CopyUnderTheKeyedMutexCopiesTheRectangleInPlace) {
    const Vec2D size(64, 80);
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = size.x;
    desc.Height = size.y;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
    ID3D11Texture2D* source = nullptr;
    // Made on the device directly because CreateTexture does not set the keyed-mutex flag. The
    // format is the one CreateTexture uses without a pixel buffer, so source and destination match
    // for the copy.
    ASSERT_TRUE(SUCCEEDED(device_->CreateTexture2D(&desc, nullptr, &source)));
    IDXGIKeyedMutex* mutex = nullptr;
    if (FAILED(
            source->QueryInterface(__uuidof(IDXGIKeyedMutex), reinterpret_cast<void**>(&mutex)))) {
        source->Release();
        GTEST_SKIP() << "the device gives no IDXGIKeyedMutex for a keyed-mutex texture (Wine "
                        "has none): the copy under the mutex cannot be exercised";
    }
    ID3D11Texture2D* destination = factory_->CreateTexture(size.x, size.y, false);
    ASSERT_NE(destination, nullptr);
    const std::vector<uint32_t> blank(static_cast<size_t>(size.x) * size.y, 0);
    const std::vector<uint32_t> frame = Pattern(size, 0x7F000000u);
    // Sets every destination pixel to a known 0, so that anything written outside the rectangle
    // can be seen.
    Fill(destination, blank);
    // The producer writes the frame under key 0 and hands it over with key 1.
    ASSERT_EQ(mutex->AcquireSync(0, INFINITE), S_OK);
    Fill(source, frame);
    ASSERT_EQ(mutex->ReleaseSync(1), S_OK);

    // The factory acquires with key 1, so it would be refused had the producer released with
    // another key.
    EXPECT_TRUE(factory_->CopySharedTexture(destination, source, Rect(10, 20, 30, 40)));
    const std::vector<uint32_t> copied = ReadBack(destination);
    ASSERT_EQ(copied.size(), frame.size());
    for (int32_t y = 0; y < size.y; ++y) {
        for (int32_t x = 0; x < size.x; ++x) {
            const size_t i = static_cast<size_t>(y) * size.x + x;
            // Right and bottom edges are exclusive: 10 + 30 = 40 and 20 + 40 = 60. Pixels are
            // compared at the same index in both textures, so a copy that landed at the origin
            // would fail, and so would one that flipped the rows.
            const bool inRect = x >= 10 && x < 40 && y >= 20 && y < 60;
            // Frame pixels have 0x7F in the top byte and are never 0, so copied and untouched
            // pixels cannot be confused.
            ASSERT_EQ(copied[i], inRect ? frame[i] : 0u) << x << "," << y;
        }
    }
    // The factory gave the mutex back with key 0, so the producer can take it again.
    EXPECT_EQ(mutex->AcquireSync(0, 0), S_OK);
    mutex->ReleaseSync(0);
    mutex->Release();
    source->Release();
    factory_->ReleaseTexture(destination);
}

}  // namespace
}  // namespace browser
}  // namespace vrx
