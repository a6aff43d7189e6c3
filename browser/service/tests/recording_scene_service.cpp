#include "browser/service/tests/recording_scene_service.h"

#include <utility>

namespace service_test {

RecordingSceneService::RecordingSceneService(const vrx::scene::SceneServiceCallbacks& callbacks,
                                             std::shared_ptr<SceneRecord> record)
    : callbacks(callbacks), record_(std::move(record)) {}

RecordingSceneService::~RecordingSceneService() {
    record_->deleted = true;
    record_->updatesAtDeletion = record_->updates;
    // Clears the pointer only while it still names this object, so a scene created later keeps its
    // own entry.
    if (CurrentEnvironment().scene == this) {
        CurrentEnvironment().scene = nullptr;
    }
}

void RecordingSceneService::Update() {
    // Counted before the script runs, so the script sees 1 on the first update.
    ++record_->updates;
    TestEnvironment& environment = CurrentEnvironment();
    record_->updateTicks.push_back(environment.service ? environment.service->GetTickCount() : 0);
    if (environment.script) {
        environment.script(record_->updates);
    }
}

void RecordingSceneService::SendUserMessage(const qel::basic_string& text) {
    record_->sent.push_back({text.c_str(), record_->updates});
}

void RecordingSceneService::FillCrashReportParameters(
    vrx::scene::CrashReportParameters& parameters) {
    if (callbacks.onCrashReport) {
        callbacks.onCrashReport(parameters);
    }
}

namespace {

std::unique_ptr<vrx::scene::SceneService> CreateRecording(
    int32_t, const char* const*, const vrx::scene::SceneServiceCallbacks& callbacks) {
    TestEnvironment& environment = CurrentEnvironment();
    if (environment.failCreate) {
        return nullptr;
    }
    std::unique_ptr<RecordingSceneService> scene(
        new RecordingSceneService(callbacks, environment.record));
    // A raw observer: ownership leaves with the return value, and the destructor resets this
    // pointer.
    environment.scene = scene.get();
    return scene;
}

void RecordProgramLog(const qel::basic_string& cachePath) {
    CurrentEnvironment().programLogFolders.push_back(cachePath.c_str());
}

std::unique_ptr<vrx::browser::TextureFactory> CreateTextures(uint64_t adapterLuid,
                                                             bool* lacksD3D11_1) {
    TestEnvironment& environment = CurrentEnvironment();
    environment.textureFactoryLuids.push_back(adapterLuid);
    if (environment.textures == TestEnvironment::Textures::kNone) {
        return nullptr;
    }
    *lacksD3D11_1 = environment.textures == TestEnvironment::Textures::kLacksD3D11_1;
    return std::unique_ptr<vrx::browser::TextureFactory>(new NullTextureFactory());
}

}  // namespace

vrx::browser::BrowserServiceEnvironment TestEnvironment::Get() {
    vrx::browser::BrowserServiceEnvironment environment;
    environment.createSceneService = &CreateRecording;
    environment.openProgramLog = &RecordProgramLog;
    environment.createTextureFactory = &CreateTextures;
    return environment;
}

TestEnvironment& CurrentEnvironment() {
    static TestEnvironment* environment = new TestEnvironment();
    return *environment;
}

LogLines::LogLines(const char* channel) {
    // The address registered here is what the destructor removes and what Sink casts back, so the
    // collector must stay in place while it lives.
    AddLogSink(this, LogLevel::NOISE, channel, &LogLines::Sink);
}

LogLines::~LogLines() {
    RemoveLogSink(this);
}

int LogLines::Count(const std::string& text) const {
    int n = 0;
    for (const std::string& line : lines_) {
        // A line counts once, however often the text occurs in it.
        if (line.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

void LogLines::Sink(void* user, LogLevel level, const char* channel, const char* text) {
    static_cast<LogLines*>(user)->lines_.push_back(text);
}

}  // namespace service_test
