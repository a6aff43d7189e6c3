// Browser-process view behaviour beyond the paint loop: the popup widget as the testing API
// shows it, popup frames of their own pixel size, frames still at the size before a resize,
// focus leaving the page, and the record of browser creations.
#include <algorithm>

#include "engine/src/browser.h"
#include "engine/src/hooks.h"

namespace engine_impl {

void RecordCreation(const CefWindowInfo& info, const CefBrowserSettings& settings,
                    const std::string& url) {
    engine::testing::BrowserCreation c;
    c.window_info = info;
    c.settings = settings;
    c.url = url;
    EngineHooks& h = Hooks();
    std::lock_guard<std::recursive_mutex> lock(h.mu);
    h.creations.push_back(c);
}

void BrowserImpl::ShowPopupForTest(const CefRect& r) {
    bool wasShown = popupShown_;
    popupShown_ = true;
    popupRect_ = r;
    CefRefPtr<CefRenderHandler> rh = RenderHandler();
    if (!rh)
        return;
    if (!wasShown)
        rh->OnPopupShow(this, true);
    rh->OnPopupSize(this, r);
}

void BrowserImpl::PaintPopupFrame(int width, int height, const std::vector<CefRect>& dirty) {
    if (closing_)
        return;
    if (!popupShown_)
        ShowPopupForTest(popupRect_);
    int w = std::max(1, width);
    int h = std::max(1, height);
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0xC0);
    Deliver(PET_POPUP, dirty, pixels.data(), w, h);
}

void BrowserImpl::TakeFocus(bool next) {
    CefRefPtr<CefFocusHandler> fh = client_ ? client_->GetFocusHandler() : nullptr;
    if (fh)
        fh->OnTakeFocus(this, next);
}

void BrowserImpl::DeliverStaleViewFrame(int width, int height) {
    {
        EngineHooks& h = Hooks();
        std::lock_guard<std::recursive_mutex> lock(h.mu);
        if (!h.staleFrameAfterResize)
            return;
    }
    CefRefPtr<BrowserImpl> self = this;
    PostUI([self, width, height] {
        if (self->closing_ || self->hidden_)
            return;
        std::vector<uint8_t> frame;
        self->Render(width, height, frame);
        self->Deliver(PET_VIEW, {CefRect(0, 0, width, height)}, frame.data(), width, height);
    });
}

}  // namespace engine_impl
