// Browser-process classes (engine internals).
#pragma once

#include <atomic>
#include <map>

#include "engine/src/internal.h"
#include "engine/testing/engine_testing.h"

namespace engine_impl {

class BrowserImpl;
class RendererSide;
class ResourceJob;

struct JobResult {
    int error = 0;
    int status = 0;
    std::string mime, statusText, body, url;
    CefResponse::HeaderMap headers;
    int64 responseLength = -1;  // the body length the engine expected, -1 when unknown
    int reads = 0;              // Read answers that delivered bytes, and the largest of them
    int largestRead = 0;
    int64 skipped = 0;  // body bytes the handler skipped
};

struct HistoryEntry {
    std::string url, originalUrl, title;
    int status = 0;
    cef_transition_type_t transition = TT_EXPLICIT;
    double completed = 0;
    bool hasCertificate = false;
    engine::testing::CertificateSpec certificate;
};

struct Page {
    std::string url, title, error;
    cef_color_t background = 0xFFFFFFFFu;
    std::string typed, composition, status;
    int mouseX = -1, mouseY = -1;
    bool mouseDown = false;
    double scrollX = 0, scrollY = 0;
    int extentW = 0, extentH = 0;
    bool beforeUnload = false;
    std::string beforeUnloadText;
};

class RendererLink {
public:
    virtual ~RendererLink() {}
    virtual void Send(const std::string& frame) = 0;
    virtual int Pid() = 0;
    virtual void Terminate(int browser_id, cef_termination_status_t status) = 0;
    // Orderly end after the quit message.
    virtual void Stop() = 0;
    virtual bool Busy() = 0;
    virtual bool Pump() = 0;
    virtual RendererSide* InProcess() { return nullptr; }
};

class FrameImpl : public CefFrame {
public:
    FrameImpl(BrowserImpl* owner, int64 id) : owner_(owner), id_(id) {}
    bool IsValid() override { return owner_ != nullptr; }
    void Undo() override {}
    void Redo() override {}
    void Cut() override {}
    void Copy() override {}
    void Paste() override {}
    void Delete() override {}
    void SelectAll() override {}
    void ViewSource() override {}
    void GetSource(CefRefPtr<CefStringVisitor> visitor) override {
        if (visitor)
            visitor->Visit(CefString());
    }
    void GetText(CefRefPtr<CefStringVisitor> visitor) override {
        if (visitor)
            visitor->Visit(CefString());
    }
    void LoadRequest(CefRefPtr<CefRequest> request) override;
    void LoadURL(const CefString& url) override;
    void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                           int start_line) override;
    bool IsMain() override { return true; }
    bool IsFocused() override { return true; }
    CefString GetName() override { return CefString(); }
    int64 GetIdentifier() override { return id_; }
    CefRefPtr<CefFrame> GetParent() override { return nullptr; }
    CefString GetURL() override { return url_; }
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }
    void VisitDOM(CefRefPtr<CefDOMVisitor> visitor) override {}
    void SendProcessMessage(CefProcessId target_process,
                            CefRefPtr<CefProcessMessage> message) override;

    BrowserImpl* owner_;
    int64 id_;
    std::string url_;

private:
    LiveObject live_;
    IMPLEMENT_REFCOUNTING(FrameImpl);
};

class BrowserImpl : public CefBrowser, public CefBrowserHost {
public:
    BrowserImpl(int id, CefRefPtr<CefClient> client, const CefWindowInfo& info,
                const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra);
    ~BrowserImpl() override;

    // CefBrowser
    CefRefPtr<CefBrowserHost> GetHost() override { return this; }
    bool CanGoBack() override { return index_ > 0; }
    void GoBack() override;
    bool CanGoForward() override { return index_ + 1 < static_cast<int>(history_.size()); }
    void GoForward() override;
    bool IsLoading() override { return loading_; }
    void Reload() override;
    void ReloadIgnoreCache() override { Reload(); }
    void StopLoad() override;
    int GetIdentifier() override { return id_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override {
        return that && that->GetIdentifier() == id_ && that->GetHost().get() != nullptr;
    }
    bool IsPopup() override { return false; }
    bool HasDocument() override { return index_ >= 0; }
    CefRefPtr<CefFrame> GetMainFrame() override { return frame_.get(); }
    CefRefPtr<CefFrame> GetFocusedFrame() override { return frame_.get(); }
    CefRefPtr<CefFrame> GetFrame(int64 identifier) override {
        return identifier == frame_->id_ ? frame_.get() : nullptr;
    }
    CefRefPtr<CefFrame> GetFrame(const CefString& name) override {
        return name.empty() ? frame_.get() : nullptr;
    }
    size_t GetFrameCount() override { return 1; }
    void GetFrameIdentifiers(std::vector<int64>& identifiers) override {
        identifiers.assign(1, frame_->id_);
    }
    void GetFrameNames(std::vector<CefString>& names) override { names.assign(1, CefString()); }

    // CefBrowserHost
    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    void CloseBrowser(bool force_close) override;
    bool TryCloseBrowser() override {
        CloseBrowser(false);
        return false;
    }
    void SetFocus(bool focus) override { SendFocusEvent(focus); }
    void* GetWindowHandle() override { return nullptr; }
    void* GetOpenerWindowHandle() override { return nullptr; }
    bool HasView() override { return false; }
    CefRefPtr<CefClient> GetClient() override { return client_; }
    CefRefPtr<CefRequestContext> GetRequestContext() override {
        return CefRequestContext::GetGlobalContext();
    }
    double GetZoomLevel() override { return zoom_; }
    void SetZoomLevel(double zoomLevel) override;
    void StartDownload(const CefString& url) override {}
    void Print() override {}
    void Find(int identifier, const CefString& searchText, bool forward, bool matchCase,
              bool findNext) override {}
    void StopFinding(bool clearSelection) override {}
    void SetMouseCursorChangeDisabled(bool disabled) override { cursorDisabled_ = disabled; }
    bool IsMouseCursorChangeDisabled() override { return cursorDisabled_; }
    bool IsWindowRenderingDisabled() override { return true; }
    void WasResized() override;
    void WasHidden(bool hidden) override {
        hidden_ = hidden;
        if (!hidden)
            SchedulePaint(PET_VIEW);
    }
    void NotifyScreenInfoChanged() override {}
    void Invalidate(PaintElementType type) override;
    void SendExternalBeginFrame() override {}
    void SendKeyEvent(const CefKeyEvent& event) override;
    void SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type, bool mouseUp,
                             int clickCount) override;
    void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) override;
    void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) override;
    void SendFocusEvent(bool setFocus) override;
    void SendCaptureLostEvent() override {}
    void NotifyMoveOrResizeStarted() override {}
    int GetWindowlessFrameRate() override { return settings_.windowless_frame_rate; }
    void SetWindowlessFrameRate(int frame_rate) override {
        settings_.windowless_frame_rate = frame_rate;
    }
    void ImeSetComposition(const CefString& text,
                           const std::vector<CefCompositionUnderline>& underlines,
                           const CefRange& replacement_range,
                           const CefRange& selection_range) override;
    void ImeCommitText(const CefString& text, const CefRange& replacement_range,
                       int relative_cursor_pos) override;
    void ImeFinishComposingText(bool keep_selection) override;
    void ImeCancelComposition() override;
    void DragSourceEndedAt(int x, int y, DragOperationsMask op) override {}
    void DragSourceSystemDragEnded() override {}
    CefRefPtr<CefNavigationEntry> GetVisibleNavigationEntry() override;
    void GetNavigationEntries(CefRefPtr<CefNavigationEntryVisitor> visitor,
                              bool current_only) override;
    void SetAccessibilityState(cef_state_t accessibility_state) override {}
    void SetAutoResizeEnabled(bool enabled, const CefSize& min_size,
                              const CefSize& max_size) override {}
    void SetAudioMuted(bool mute) override;
    bool IsAudioMuted() override { return muted_; }
    void SetVisibleRectHint(const CefRect& rect) override {}
    void ResetInputState() override {}
    void SetPageScaleHint(double scale) override {}

    // Engine side.
    CefRefPtr<CefClient> client() { return client_; }
    void Navigate(const std::string& url, cef_transition_type_t transition, int history_index,
                  bool user_gesture, bool skip_unload = false);
    void ExecuteJavaScript(const std::string& code, const std::string& url, int line);
    void SendToRenderer(CefRefPtr<CefProcessMessage> message);
    void OnRendererMessage(const std::string& frame);
    void OnRendererGone(int status);
    void EnsureRenderer();
    void UpdateViewSize();
    void CloseStep();
    void FinalClose();
    bool PumpRenderer();
    bool RendererBusy();
    RendererSide* InProcessRenderer();
    int RendererPid();
    void TerminateRenderer(cef_termination_status_t status);
    void RunDirectives(const std::string& text);
    void PaintOnDemand(cef_paint_element_type_t type, const std::vector<CefRect>& dirty);
    void Deliver(cef_paint_element_type_t type, const std::vector<CefRect>& dirty,
                 const void* buffer, int w, int h);
    // As a page's popup widget appears or moves: OnPopupShow when it was hidden, OnPopupSize.
    void ShowPopupForTest(const CefRect& r);
    // A popup frame of its own pixel size (as a display with another scale factor gives it),
    // with no OnPopupSize.
    void PaintPopupFrame(int width, int height, const std::vector<CefRect>& dirty);
    // Tab leaves the page (it has no focusable elements): OnTakeFocus.
    void TakeFocus(bool next);
    // A view frame still rendered at the size before a resize.
    void DeliverStaleViewFrame(int width, int height);
    void ShowDialog(cef_jsdialog_type_t type, const std::string& message,
                    const std::string& default_prompt, const std::string& origin,
                    std::function<void(bool, const std::string&)> done);
    void AskBeforeUnload(const std::string& message, bool is_reload,
                         std::function<void(bool)> done);
    const std::vector<uint8_t>& lastView(int* w, int* h) {
        *w = lastViewW_;
        *h = lastViewH_;
        return lastView_;
    }
    CefRefPtr<FrameImpl> frame() { return frame_; }
    bool AllowRedirect(const std::string& url);

private:
    void AbortLoad();
    void AbortSubRequests();
    void GoToEntry(int history_index);
    void NavigationStart(int seq, const std::string& url, cef_transition_type_t transition,
                         int history_index, bool user_gesture);
    void StartMainJob(int seq, CefRefPtr<CefRequest> request, int history_index);
    void MainDone(int seq, int history_index, const JobResult& r);
    void ParsePage(const std::string& body, Page& page,
                   std::vector<std::pair<int, std::string>>& directives);
    void Commit(const Page& page, int history_index, int status, const std::string& url);
    void SendDirectives(const std::vector<std::pair<int, std::string>>& directives);
    void RunAction(int line, const std::string& text);
    void Console(cef_log_severity_t level, const std::string& message, const std::string& source,
                 int line);
    void PopupRequest(const std::string& url, cef_window_open_disposition_t disposition);
    void SubRequest(bool post, const std::string& url, const std::string& arg, int line);
    void ResetDialogs();
    void ScrollTo(double x, double y, bool clamp);
    void ShowPopup(const CefRect& r);
    void HidePopup();
    void Render(int w, int h, std::vector<uint8_t>& out);
    void SchedulePaint(cef_paint_element_type_t type);
    void PaintNow(cef_paint_element_type_t type, bool full);
    void* SharedHandle(cef_paint_element_type_t type);
    cef_color_t DefaultBackground();
    CefRefPtr<CefRenderHandler> RenderHandler();

    int id_;
    CefRefPtr<CefClient> client_;
    CefWindowInfo info_;
    CefBrowserSettings settings_;
    CefRefPtr<CefDictionaryValue> extra_;
    CefRefPtr<FrameImpl> frame_;
    std::unique_ptr<RendererLink> link_;
    std::shared_ptr<ResourceJob> job_;
    // The page's own requests: held here while they wait on their handler's callbacks (which
    // only hold them weakly), cancelled when the browser closes.
    std::map<ResourceJob*, std::shared_ptr<ResourceJob>> subJobs_;
    int loadSeq_ = 0;
    bool loading_ = false;
    bool closeRequested_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool hidden_ = false;
    bool focused_ = false;
    bool muted_ = false;
    bool cursorDisabled_ = false;
    double zoom_ = 0;
    int rendererPid_ = 0;
    int dialogGeneration_ = 0;
    Page page_;
    std::vector<HistoryEntry> history_;
    int index_ = -1;
    int viewW_ = 1, viewH_ = 1;
    bool popupShown_ = false;
    CefRect popupRect_;
    bool paintPending_[2] = {false, false};
    std::vector<uint8_t> lastView_, lastPopup_;
    int lastViewW_ = 0, lastViewH_ = 0, lastPopupW_ = 0, lastPopupH_ = 0;
    LiveObject live_;

    IMPLEMENT_REFCOUNTING(BrowserImpl);
};

CefRefPtr<BrowserImpl> LastBrowser();
// Keeps what a browser creation was given, for the testing API (browser_view.cpp).
void RecordCreation(const CefWindowInfo& info, const CefBrowserSettings& settings,
                    const std::string& url);

}  // namespace engine_impl
