// Pieces shared by the helper programs that drive the engine's running face: a page served
// whole from memory, and a loop that pumps the engine until a condition holds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "engine/cef.h"

namespace engine {
namespace testing {

// An HTML page answered with status 200, its body read from memory.
class HtmlPage : public CefResourceHandler {
public:
    explicit HtmlPage(std::string body) : body_(std::move(body)) {}
    bool Open(CefRefPtr<CefRequest>, bool& handle, CefRefPtr<CefCallback>) override {
        handle = true;
        return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse> r, int64& length, CefString&) override {
        r->SetStatus(200);
        r->SetMimeType("text/html");
        length = static_cast<int64>(body_.size());
    }
    bool Read(void* out, int want, int& read, CefRefPtr<CefResourceReadCallback>) override {
        size_t n = std::min(static_cast<size_t>(want), body_.size() - offset_);
        memcpy(out, body_.data() + offset_, n);
        offset_ += n;
        read = static_cast<int>(n);
        return n > 0;
    }
    void Cancel() override {}

private:
    std::string body_;
    size_t offset_ = 0;
    IMPLEMENT_REFCOUNTING(HtmlPage);
};

// Runs the engine's message loop until done() holds or ms milliseconds have passed; returns
// done() at the end.
template <typename F>
bool PumpUntil(F done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        CefDoMessageLoopWork();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

}  // namespace testing
}  // namespace engine
