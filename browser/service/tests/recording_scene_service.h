#pragma once

// A scene service of the browser service tests: records what the service asks of it, runs a
// test's script on every Update (as the real one dispatches the client's messages there) and
// captures the callbacks it was created with.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/service/browser_service.h"
#include "core/log/log.h"
#include "scene/scene_service.h"

namespace service_test {

struct SceneRecord {
    // Read by sends from other threads.
    std::atomic<int> updates{0};
    // Each message sent, with the number of updates that had run when it was queued.
    struct Sent {
        std::string text;
        int afterUpdates;
    };
    std::vector<Sent> sent;
    bool deleted = false;
    // Updates that had run when the service was deleted.
    int updatesAtDeletion = -1;
    // The tick of the browser service at each update.
    std::vector<uint64_t> updateTicks;
    // What the service answers about shared textures.
    bool sharedTexture = false;
    uint64_t gpuLuid = 0;
};

// A texture factory that makes nothing; it records the adapter it was made for.
class NullTextureFactory final : public vrx::browser::TextureFactory {
public:
    bool HasFailed() const override { return false; }
    ID3D11Texture2D* CreateTexture(int32_t, int32_t, bool) override { return nullptr; }
    ID3D11Texture2D* OpenSharedTexture(vrx::browser::SharedTextureHandle) override {
        return nullptr;
    }
    bool CopySharedTexture(ID3D11Texture2D*, ID3D11Texture2D*, const vrx::scene::Rect&) override {
        return false;
    }
    bool UpdateFromBuffer(ID3D11Texture2D*, const void*, const vrx::scene::Vec2D&) override {
        return false;
    }
    void ReleaseTexture(ID3D11Texture2D*) override {}
    vrx::scene::Vec2D GetTextureSize(ID3D11Texture2D*) override { return vrx::scene::Vec2D(); }
    vrx::browser::SharedTextureHandle GetSharedHandle(ID3D11Texture2D*) override { return nullptr; }
    bool Initialize(uint64_t, bool*) override { return true; }
};

class RecordingSceneService final : public vrx::scene::SceneService {
public:
    RecordingSceneService(const vrx::scene::SceneServiceCallbacks& callbacks,
                          std::shared_ptr<SceneRecord> record);
    ~RecordingSceneService() override;

    void Update() override;
    vrx::scene::Vec2D GetSize() override { return vrx::scene::Vec2D(320, 240); }
    uint64_t GetBufferSize(uint32_t) override { return 0; }
    qel::basic_string GetCachePath() override { return qel::basic_string(); }
    bool UsesSharedTexture() override { return record_->sharedTexture; }
    uint64_t GetGpuLuid() override { return record_->gpuLuid; }
    int32_t AddTexture(const vrx::scene::Rect&, uint64_t, uint32_t& outId) override {
        outId = 1;
        return 0;
    }
    int32_t UpdateTexture(uint32_t, const vrx::scene::Rect&, const void*) override { return 0; }
    int32_t ResizeTexture(uint32_t, const vrx::scene::Vec2D&, uint64_t) override { return 0; }
    void RepositionTexture(uint32_t, const vrx::scene::Vec2D&) override {}
    void ChangeTextureOrder(uint32_t, uint32_t) override {}
    void RemoveTexture(uint32_t) override {}
    uint32_t RequestAsset(const qel::basic_string&, uint64_t, uint64_t) override { return 0; }
    void RequestSize(const vrx::scene::Vec2D&) override {}
    void OnImeCompositionRangeChanged(const vrx::scene::Range&,
                                      qel::vector<vrx::scene::Rect>&&) override {}
    void OnImeStateChanged(int32_t, const qel::basic_string&) override {}
    void OnImeCompositionCanceled() override {}
    void OnTextSelectionChanged(qel::basic_string&&, int32_t, const vrx::scene::Range&) override {}
    void OnSelectionBoundsChanged(const vrx::scene::Rect&, const vrx::scene::Rect&, bool) override {
    }
    void SendUserMessage(const qel::basic_string& text) override;
    void FillCrashReportParameters(vrx::scene::CrashReportParameters& parameters) override;

    vrx::scene::SceneServiceCallbacks callbacks;

private:
    std::shared_ptr<SceneRecord> record_;
};

// What the next created scene service runs on each Update: the update's number (1 first).
using UpdateScript = std::function<void(int update)>;

// The environment the tests give the browser service: a recording scene service (or none when
// failCreate is set) and a program-log opener that records the folder it was given.
struct TestEnvironment {
    std::shared_ptr<SceneRecord> record = std::make_shared<SceneRecord>();
    UpdateScript script;
    bool failCreate = false;
    // The texture factory's answer: none, or a device with or without Direct3D 11.1.
    enum class Textures { kNone, kLacksD3D11_1, kFull } textures = Textures::kNone;
    std::vector<uint64_t> textureFactoryLuids;
    std::vector<std::string> programLogFolders;
    // The service being tested, for scripts (set by the fixture after Create).
    vrx::browser::BrowserService* service = nullptr;
    RecordingSceneService* scene = nullptr;

    vrx::browser::BrowserServiceEnvironment Get();
};

// The environment of the running test (one at a time).
TestEnvironment& CurrentEnvironment();

// Collects the lines of one log channel while it lives.
class LogLines {
public:
    explicit LogLines(const char* channel = "VRX_Browser");
    ~LogLines();
    int Count(const std::string& text) const;
    const std::vector<std::string>& lines() const { return lines_; }

private:
    static void Sink(void* user, LogLevel level, const char* channel, const char* text);
    std::vector<std::string> lines_;
};

}  // namespace service_test
