// A stand-in for the browser host in end-to-end tests: runs the scene service from its own
// command line with a synthetic frame source and the service loop's 10 ms tick.
//
// Frames: one BufferTexture at the scene size. The first frame and the frame after every resize
// are a full pattern; every mouse move paints an 8 x 8 square at the pointer and sends only that
// rectangle. After each update the whole frame is also written to "<cachepath>\frame.bgra"
// (width and height as two 32-bit integers, then the pixels), so that a test can compare the
// client's copy byte for byte. Log lines go to "<cachepath>\host.log"; at exit the host's CPU
// time is logged.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/qz/time.h"
#include "scene/frame_writer.h"
#include "scene/scene_service.h"

using vrx::scene::Rect;
using vrx::scene::SceneService;
using vrx::scene::SceneServiceCallbacks;
using vrx::scene::Vec2D;

namespace {

// Stays null when no cache path is given or the file cannot be opened; both writers below then
// drop their lines. Its address also identifies the log sink.
FILE* g_log = nullptr;

// Receives the library's log lines. Each is flushed at once, so the file is complete up to the
// last line even if the process is killed.
void LogSink(void*, LogLevel, const char* channel, const char* text) {
    if (g_log != nullptr) {
        std::fprintf(g_log, "%s: %s\n", channel, text);
        std::fflush(g_log);
    }
}

void Note(const std::string& line) {
    if (g_log != nullptr) {
        std::fprintf(g_log, "host: %s\n", line.c_str());
        std::fflush(g_log);
    }
}

// The sizes the scene service accepts for a texture; the frame is drawn only at such a size.
bool IsTextureSize(const Vec2D& size) {
    // Must pass before DrawPattern runs: a negative side converted to size_t there would ask for
    // an enormous allocation.
    return size.x > 0 && size.y > 0 && size.x <= vrx::scene::kMaxTextureDimension &&
           size.y <= vrx::scene::kMaxTextureDimension;
}

// Owns the pixels and the one texture that shows them. Attach comes first, then Start; Resize and
// Paint do nothing while id_ is 0. DrawPattern keeps frame_ at exactly size_.x * size_.y * 4
// bytes, which the pixel indexing relies on.
class SyntheticFrames {
public:
    void Attach(SceneService* service, const std::string& folder) {
        service_ = service;
        // An empty path switches the frame dump off in Update.
        dumpPath_ = folder.empty() ? std::string() : folder + "\\frame.bgra";
    }

    void Start(const Vec2D& size) {
        if (!IsTextureSize(size)) {
            Note("refused size " + std::to_string(size.x) + "x" + std::to_string(size.y));
            return;
        }
        size_ = size;
        DrawPattern();
        // AddTexture fills in id_, which the later calls need. The pixels are sent separately, and
        // only if the add succeeded.
        const int32_t result = service_->AddTexture(Rect(0, 0, size.x, size.y), 0, id_);
        Note("AddTexture " + std::to_string(result) + " id " + std::to_string(id_));
        if (result == 0) {
            Update(Rect(0, 0, size.x, size.y));
        }
    }

    void Resize(const Vec2D& size) {
        if (id_ == 0) {
            return;
        }
        // Checked before size_ is touched, so a refused size leaves the old frame and its
        // dimensions in step and painting can go on.
        if (!IsTextureSize(size)) {
            Note("refused size " + std::to_string(size.x) + "x" + std::to_string(size.y));
            return;
        }
        // The new size must be stored before DrawPattern, which allocates and draws from it.
        size_ = size;
        DrawPattern();
        const int32_t result = service_->ResizeTexture(id_, size, 0);
        Note("ResizeTexture " + std::to_string(result) + " " + std::to_string(size.x) + "x" +
             std::to_string(size.y));
        if (result == 0) {
            Update(Rect(0, 0, size.x, size.y));
        }
    }

    void Paint(const Vec2D& at) {
        if (id_ == 0) {
            return;
        }
        // Counted even if the square turns out to lie outside the frame, so the colour depends on
        // the number of moves and not on the visible ones.
        ++strokes_;
        // Clips the square to the frame. In a 16 x 16 frame, a pointer at (-3, 5) leaves x 0 to 4
        // and y 5 to 12, a 5 x 8 rectangle. At (12, 20) y0 is 20 and y1 is 16, so nothing is
        // painted or sent.
        const int x0 = at.x < 0 ? 0 : at.x;
        const int y0 = at.y < 0 ? 0 : at.y;
        const int x1 = at.x + 8 > size_.x ? size_.x : at.x + 8;
        const int y1 = at.y + 8 > size_.y ? size_.y : at.y + 8;
        if (x0 >= x1 || y0 >= y1) {
            return;
        }
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                // Rows follow each other without padding, 4 bytes a pixel: in a frame 16 wide, (3,
                // 2) starts at (2 * 16 + 3) * 4 = 140. The cast makes the multiplication run in
                // size_t.
                uint8_t* p = &frame_[(static_cast<size_t>(y) * size_.x + x) * 4];
                // Makes strokes on the same spot differ from one to the next. The value wraps at
                // 256, so the seventh stroke gives 280 - 256 = 24.
                p[0] = static_cast<uint8_t>(40 * strokes_);
                p[1] = static_cast<uint8_t>(255 - x);
                p[2] = static_cast<uint8_t>(y);
                p[3] = 255;
            }
        }
        Update(Rect(x0, y0, x1 - x0, y1 - y0));
    }

private:
    // Coordinates are cut to one byte, so the pattern repeats on large frames: pixel (300, 5)
    // becomes 44, 5, 41, 255. Neighbouring pixels still differ, which makes a shifted row or
    // column visible.
    void DrawPattern() {
        frame_.assign(static_cast<size_t>(size_.x) * size_.y * 4, 0);
        for (int y = 0; y < size_.y; ++y) {
            for (int x = 0; x < size_.x; ++x) {
                uint8_t* p = &frame_[(static_cast<size_t>(y) * size_.x + x) * 4];
                p[0] = static_cast<uint8_t>(x);
                p[1] = static_cast<uint8_t>(y);
                p[2] = static_cast<uint8_t>(x ^ y);
                p[3] = 255;
            }
        }
    }

    // Takes the changed rectangle but passes the start of the whole frame, so the rectangle's
    // position applies to the full image. A failed update is logged and the dump is still written.
    void Update(const Rect& dirty) {
        const int32_t result = service_->UpdateTexture(id_, dirty, frame_.data());
        if (result != 0) {
            Note("UpdateTexture failed " + std::to_string(result));
        }
        if (dumpPath_.empty()) {
            return;
        }
        FILE* f = std::fopen(dumpPath_.c_str(), "wb");
        if (f != nullptr) {
            // The header takes 8 bytes, so the dump of a 16 x 16 frame is 8 + 1024 = 1032 bytes
            // long.
            const int32_t header[2] = {size_.x, size_.y};
            std::fwrite(header, sizeof header, 1, f);
            std::fwrite(frame_.data(), 1, frame_.size(), f);
            std::fclose(f);
        }
    }

    SceneService* service_ = nullptr;
    std::string dumpPath_;
    Vec2D size_;
    uint32_t id_ = 0;
    int strokes_ = 0;
    std::vector<uint8_t> frame_;
};

// Returns the value of the first argument of the form --key=value, or an empty string if there is
// none; an option with an empty value looks the same. The search starts at 1 to skip the program
// name.
std::string OptionValue(int argc, char** argv, const char* key) {
    const std::string prefix = std::string("--") + key + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            std::string value(argv[i] + prefix.size());
            // A value that opens with a quote loses its first and last character, so "C:\t" in
            // quotes becomes C:\t.
            if (value.size() >= 2 && value.front() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return std::string();
}

// FILETIME counts steps of 100 ns in two 32-bit halves. 10000 steps make a millisecond, so 2500000
// becomes 250.
int64_t FileTimeMs(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<int64_t>(v.QuadPart / 10000);
}

}  // namespace

// The log is opened before the service is created so that creation failures are recorded. After
// that one thread runs everything here: create, first frame, tick until disconnect, tear down,
// report.
int main(int argc, char** argv) {
    const std::string cachePath = OptionValue(argc, argv, "cachepath");
    if (!cachePath.empty()) {
        // Append mode keeps the lines of earlier runs that used the same folder.
        g_log = std::fopen((cachePath + "\\host.log").c_str(), "a");
    }
    AddLogSink(&g_log, LogLevel::INFO, nullptr, &LogSink);

    // These locals are captured by reference in the callbacks. They are declared before the
    // service, so they are destroyed after it.
    SyntheticFrames frames;
    bool running = true;
    // The callbacks are handed over before the service exists, so the echo reaches it through this
    // pointer, which is null before creation and again during shutdown.
    SceneService* current = nullptr;
    SceneServiceCallbacks callbacks;
    // Only sets the flag. The service is destroyed after the loop, not from inside its own
    // callback.
    callbacks.onDisconnect = [&running]() {
        Note("disconnect");
        running = false;
    };
    callbacks.onCrashReport = [](vrx::scene::CrashReportParameters& parameters) {
        parameters.applicationName = "scene-test-host";
    };
    callbacks.onResize = [&frames](Vec2D&& size) { frames.Resize(size); };
    callbacks.onTextureAllocationFailed = [](uint32_t id) {
        Note("texture allocation failed " + std::to_string(id));
    };
    callbacks.onKeyboardEvent = [](int32_t key, vrx::scene::InputEventType type, int32_t c,
                                   uint32_t modifiers) {
        Note("key " + std::to_string(key) + " " + std::to_string(static_cast<int>(type)));
    };
    callbacks.onCharacterEvent = [](int32_t c, uint32_t) { Note("char " + std::to_string(c)); };
    callbacks.onMouseMoveEvent = [&frames](Vec2D&& p, uint32_t) { frames.Paint(p); };
    callbacks.onMouseButtonEvent = [](vrx::scene::MouseButton b, vrx::scene::InputEventType t,
                                      Vec2D&& p, uint32_t) {
        Note("button " + std::to_string(static_cast<int>(b)) + " " +
             std::to_string(static_cast<int>(t)) + " at " + std::to_string(p.x) + "," +
             std::to_string(p.y));
    };
    callbacks.onMouseWheelEvent = [](int32_t delta, Vec2D&&, uint32_t) {
        Note("wheel " + std::to_string(delta));
    };
    callbacks.onImeSetComposition = [](qel::basic_string&&, vrx::scene::Range&&,
                                       vrx::scene::Range&&, vrx::scene::Range&&,
                                       vrx::scene::Color&&, vrx::scene::Color&&, bool) {};
    callbacks.onImeCommitText = [](qel::basic_string&&, vrx::scene::Range&&, int32_t) {};
    callbacks.onImeFinishComposing = [](bool) {};
    callbacks.onImeCancelComposition = []() {};
    callbacks.onUserMessage = [&current](qel::basic_string&& text) {
        Note(std::string("user message ") + text.c_str());
        // Echoed, so that the client sees the way back too.
        if (current != nullptr) {
            current->SendUserMessage(text);
        }
    };

    std::unique_ptr<SceneService> service = SceneService::Create(argc, argv, callbacks);
    if (!service) {
        Note("failed to create scene service");
        return 1;
    }
    current = service.get();
    // Start calls the service through the pointer that Attach stores, so this order is required.
    frames.Attach(service.get(), cachePath);
    frames.Start(service->GetSize());

    // CPU use is also measured from the end of the first second on, when start-up is over and
    // an idle link costs only its ticks.
    const int64_t tickNs = 10000000;
    const int64_t loopStartNs = static_cast<int64_t>(
        qzTicksToNanoseconds(static_cast<uint64_t>(qzGetPerformanceCounter())));
    bool settled = false;
    FILETIME settledWall = {}, settledKernel = {}, settledUser = {};
    while (running) {
        // Taken once, on the first pass at least a second after the loop began. If GetProcessTimes
        // fails, settled stays false and the next pass tries again.
        if (!settled && static_cast<int64_t>(qzTicksToNanoseconds(
                            static_cast<uint64_t>(qzGetPerformanceCounter()))) -
                                loopStartNs >=
                            1000000000) {
            FILETIME created, exited;
            settled = GetProcessTimes(GetCurrentProcess(), &created, &exited, &settledKernel,
                                      &settledUser) != 0;
            GetSystemTimeAsFileTime(&settledWall);
        }
        // The clock is read before Update so that its work counts towards the tick: 3 ms of work
        // leaves a 7 ms sleep. After 12 ms the remainder is -2 ms, and the 1 ms minimum still
        // gives up the processor.
        const int64_t start = static_cast<int64_t>(
            qzTicksToNanoseconds(static_cast<uint64_t>(qzGetPerformanceCounter())));
        service->Update();
        const int64_t now = static_cast<int64_t>(
            qzTicksToNanoseconds(static_cast<uint64_t>(qzGetPerformanceCounter())));
        const int64_t wait = start + tickNs - now;
        qzSleepNanoseconds(wait > 1000000 ? wait : 1000000);
    }
    // Cleared before the service goes, so a user message arriving during teardown is noted but not
    // echoed.
    current = nullptr;
    service.reset();

    // Read after teardown, so the totals include the cost of shutting the service down.
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        FILETIME nowTime;
        GetSystemTimeAsFileTime(&nowTime);
        std::string line = "cpu user " + std::to_string(FileTimeMs(user)) + " ms kernel " +
                           std::to_string(FileTimeMs(kernel)) + " ms wall " +
                           std::to_string(FileTimeMs(nowTime) - FileTimeMs(created)) + " ms";
        if (settled) {
            // User and kernel time are added, each as the growth since the snapshot. With 30 ms
            // busy in 3000 ms of wall time the line reports 1 percent; a wall time of 0 reports 0
            // instead of dividing by it.
            const int64_t busy = FileTimeMs(user) - FileTimeMs(settledUser) + FileTimeMs(kernel) -
                                 FileTimeMs(settledKernel);
            const int64_t wall = FileTimeMs(nowTime) - FileTimeMs(settledWall);
            line += "; after the first second " + std::to_string(busy) + " ms of " +
                    std::to_string(wall) + " ms (" +
                    std::to_string(wall > 0 ? 100.0 * busy / wall : 0.0) + "% of a core)";
        }
        Note(line);
    }
    Note("exit 0");
    // The sink is removed before the file is closed, so no later log line can reach a closed file.
    RemoveLogSink(&g_log);
    if (g_log != nullptr) {
        std::fclose(g_log);
    }
    return 0;
}
