// Browser-process classes (engine internals).
#pragma once

#include <atomic>
#include <map>

#include "engine/src/internal.h"
#include "engine/testing/engine_testing.h"

namespace engine_impl {

// Declares the browser side of a windowless engine: one object answers both the browser and the
// host half of the CEF API and reaches its renderer through an abstract link. A main-frame load is
// split into start, job and done steps, with a result record carrying the response to the last
// one; parsing yields page state plus numbered directives, and committing takes that page state.
// Sub-frames have their own start and done steps, with a sequence number per frame. History,
// frames, dialogs and paint buffers are members of the browser, and frames point back to it
// without owning it.
class BrowserImpl;
class RendererSide;
class ResourceJob;

// Passed by const reference to the done callback of a load, so a callback that needs it after
// returning must copy it. A fresh one reads as error 0 and status 0, which means a failure has to
// be written in explicitly.
struct JobResult {
    int error = 0;
    int status = 0;
    std::string mime, statusText, body, url;
    CefResponse::HeaderMap headers;
    // Signed so that -1 stays distinct from 0, a body known to be empty.
    int64 responseLength = -1;  // the body length the engine expected, -1 when unknown
    int reads = 0;              // Read answers that delivered bytes, and the largest of them
    int largestRead = 0;
    int64 skipped = 0;  // body bytes the handler skipped
};

// Stored by value in history_, where index_ selects the current entry. Pointers or references to
// an entry do not survive growth of that vector.
struct HistoryEntry {
    std::string url, originalUrl, title;
    int status = 0;
    cef_transition_type_t transition = TT_EXPLICIT;
    double completed = 0;
    bool hasCertificate = false;
    engine::testing::CertificateSpec certificate;
};

// State of one document, including what the user has typed, where the mouse is and how far it is
// scrolled. Replacing the whole object resets all of it together, so nothing from the old document
// leaks into the next.
struct Page {
    std::string url, title, error;
    // ARGB with the alpha byte first: 0xFFFFFFFF is fully opaque white.
    cef_color_t background = 0xFFFFFFFFu;
    std::string typed, composition, status;
    // -1 lies outside the view, so a page that has had no mouse event is not mistaken for one with
    // the pointer at 0,0.
    int mouseX = -1, mouseY = -1;
    bool mouseDown = false;
    double scrollX = 0, scrollY = 0;
    int extentW = 0, extentH = 0;
    bool beforeUnload = false;
    std::string beforeUnloadText;
};

class RendererLink {
public:
    // Virtual because BrowserImpl owns the link through a unique_ptr to this base; without it,
    // deleting a concrete link that way would be undefined behaviour.
    virtual ~RendererLink() {}
    virtual void Send(const std::string& frame) = 0;
    virtual int Pid() = 0;
    virtual void Terminate(int browser_id, cef_termination_status_t status) = 0;
    // Orderly end after the quit message.
    virtual void Stop() = 0;
    virtual bool Busy() = 0;
    virtual bool Pump() = 0;
    // Null unless an implementation overrides it, so callers must test the result before using it.
    virtual RendererSide* InProcess() { return nullptr; }
};

// Reference counted, so client code may keep a frame after its page or browser is gone. Such a
// holder should ask IsValid before relying on the frame.
class FrameImpl : public CefFrame {
public:
    FrameImpl(BrowserImpl* owner, int64 id) : owner_(owner), id_(id) {}
    // Two separate conditions end validity: the owner pointer being cleared, or the frame being
    // detached while its browser lives on.
    bool IsValid() override { return owner_ != nullptr && !detached_; }
    // The editing commands from here to ViewSource are accepted and do nothing; no error reaches
    // the caller.
    void Undo() override {}
    void Redo() override {}
    void Cut() override {}
    void Copy() override {}
    void Paste() override {}
    void Delete() override {}
    void SelectAll() override {}
    void ViewSource() override {}
    void GetSource(CefRefPtr<CefStringVisitor> visitor) override {
        // The visitor runs before this call returns and receives an empty string, whatever the
        // page holds. A null visitor is ignored.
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
    bool IsMain() override { return main_; }
    // Follows the kind of frame, not the browser's focused_ flag: the main frame says true even
    // when the browser has no focus. This agrees with GetFocusedFrame, which returns the main
    // frame.
    bool IsFocused() override { return main_; }
    CefString GetName() override { return name_; }
    int64 GetIdentifier() override { return id_; }
    CefRefPtr<CefFrame> GetParent() override;
    CefString GetURL() override { return url_; }
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }
    // The visitor is dropped without being called, so code that waits for its callback would wait
    // forever.
    void VisitDOM(CefRefPtr<CefDOMVisitor> visitor) override {}
    void SendProcessMessage(CefProcessId target_process,
                            CefRefPtr<CefProcessMessage> message) override;

    // A raw pointer on purpose of ownership: the browser holds its frames by counted reference,
    // and a counted reference back would form a cycle that keeps both alive. It must therefore be
    // checked for null before use.
    BrowserImpl* owner_;
    int64 id_;
    std::string url_;
    // Sub-frames (engine/src/frames.cpp): children of the main frame, each with its own loads.
    bool main_ = true;
    bool detached_ = false;
    std::string name_;

private:
    LiveObject live_;
    IMPLEMENT_REFCOUNTING(FrameImpl);
};

// A child frame of the main frame and the state of its own load.
struct SubFrame {
    // Counted, so a client that still holds the frame keeps it alive after this record is erased
    // from the browser's list.
    CefRefPtr<FrameImpl> frame;
    std::shared_ptr<ResourceJob> job;
    // SubFrameStart and SubFrameDone take a frame id and a seq rather than a pointer to this
    // record, so a late step can be matched to its load even if the list has changed meanwhile.
    int seq = 0;
    bool loading = false;
};

class BrowserImpl : public CefBrowser, public CefBrowserHost {
public:
    BrowserImpl(int id, CefRefPtr<CefClient> client, const CefWindowInfo& info,
                const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra);
    ~BrowserImpl() override;

    // CefBrowser
    CefRefPtr<CefBrowserHost> GetHost() override { return this; }
    // False both for -1 (no document) and for 0 (the oldest entry).
    bool CanGoBack() override { return index_ > 0; }
    void GoBack() override;
    // With three entries and index_ 2, 3 < 3 is false; after going back to 1, 2 < 3 is true. An
    // empty history gives 0 < 0, also false. The cast keeps the comparison signed.
    bool CanGoForward() override { return index_ + 1 < static_cast<int>(history_.size()); }
    void GoForward() override;
    // True while any frame loads: a finished main document still counts as loading until its
    // sub-frames are done.
    bool IsLoading() override { return loading_ || SubFramesLoading(); }
    void Reload() override;
    void ReloadIgnoreCache() override { Reload(); }
    void StopLoad() override;
    int GetIdentifier() override { return id_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override {
        // Compares identifiers rather than addresses, so another object standing for the same
        // browser also matches. The null test comes first because the later terms dereference the
        // argument.
        return that && that->GetIdentifier() == id_ && that->GetHost().get() != nullptr;
    }
    bool IsPopup() override { return false; }
    // Relies on index_ staying at -1 until there is a current history entry.
    bool HasDocument() override { return index_ >= 0; }
    CefRefPtr<CefFrame> GetMainFrame() override { return frame_.get(); }
    CefRefPtr<CefFrame> GetFocusedFrame() override { return frame_.get(); }
    // The main frame and its sub-frames (engine/src/frames.cpp).
    CefRefPtr<CefFrame> GetFrame(int64 identifier) override;
    CefRefPtr<CefFrame> GetFrame(const CefString& name) override;
    // The main frame is not in subFrames_, hence the 1: two sub-frames give 3, and a browser
    // without any still reports 1.
    size_t GetFrameCount() override { return 1 + subFrames_.size(); }
    void GetFrameIdentifiers(std::vector<int64>& identifiers) override;
    void GetFrameNames(std::vector<CefString>& names) override;

    // CefBrowserHost
    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    void CloseBrowser(bool force_close) override;
    // Starts an unforced close and returns false in every case, so the result says nothing about
    // whether the browser closed.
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
        // Browsers share the global context; none has a context of its own to return.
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
    // Coming back into view schedules a paint of the view, while hiding just records the flag. The
    // previous state is not compared, so a repeated call with false schedules again.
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
        // Stored as given, with no clamping, and GetWindowlessFrameRate returns the same number.
        // The change stays in this browser's own copy of the settings.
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
    // frame_id 0 addresses the main frame.
    void SendToRenderer(CefRefPtr<CefProcessMessage> message, int64 frame_id = 0);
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
    // The answer arrives through done as a flag and a text, not as a return value, so whatever
    // depends on it belongs in the callback.
    void ShowDialog(cef_jsdialog_type_t type, const std::string& message,
                    const std::string& default_prompt, const std::string& origin,
                    std::function<void(bool, const std::string&)> done);
    void AskBeforeUnload(const std::string& message, bool is_reload,
                         std::function<void(bool)> done);
    // Both pointers are written unconditionally and must not be null.
    const std::vector<uint8_t>& lastView(int* w, int* h) {
        *w = lastViewW_;
        *h = lastViewH_;
        // A reference to the member, not a copy: the next change to lastView_ alters or
        // invalidates what the caller sees, so copy it to compare two frames.
        return lastView_;
    }
    CefRefPtr<FrameImpl> frame() { return frame_; }
    bool AllowRedirect(const std::string& url);

    // Sub-frames (engine/src/frames.cpp). AddSubFrame creates a child of the main frame and
    // starts its load; 0 when the browser is closing.
    int64 AddSubFrame(const std::string& url, const std::string& name);
    bool RemoveSubFrame(int64 id);
    void NavigateSubFrame(int64 id, const std::string& url, cef_transition_type_t transition);
    void ReloadSubFrame(int64 id);
    void RunDirectivesInFrame(int64 id, const std::string& text);
    // The frame a message from the renderer names: the main frame or a live sub-frame.
    CefRefPtr<FrameImpl> FrameById(int64 id);
    void ExecuteJavaScriptInFrame(int64 frame_id, const std::string& code, const std::string& url,
                                  int line);

private:
    void AbortLoad();
    void AbortSubRequests();
    // Sub-frames (engine/src/frames.cpp).
    SubFrame* FindSubFrame(int64 id);
    bool SubFramesLoading() const;
    // Drops every sub-frame: the main document that held them is gone. Loads still running end
    // with OnLoadError(ERR_ABORTED) when report_aborted is set.
    void DropSubFrames(bool report_aborted);
    bool StopSubFrameLoads();
    void SubFrameStart(int64 id, int seq, const std::string& url, cef_transition_type_t transition);
    void SubFrameDone(int64 id, int seq, const JobResult& r);
    bool AllowSubFrameRedirect(int64 id, const std::string& url);
    // Pointers into subFrames_ hold only until a record is added or removed. Client callbacks can
    // cause either, so look the frame up again by id after making one.
    void SubFrameLoadEnded(SubFrame* sub);
    void SendSubFrameCommit(const FrameImpl& frame);
    // The frame-tree directives of the main frame (subframe, removesubframe); false for others.
    bool RunFrameAction(int line, const std::string& text);
    void RunSubFrameAction(CefRefPtr<FrameImpl> frame, int line, const std::string& text);
    void SendDirectivesTo(int64 frame_id,
                          const std::vector<std::pair<int, std::string>>& directives);
    void GoToEntry(int history_index);
    // This step, StartMainJob and MainDone all receive seq and history_index as arguments, so each
    // works for the load it was started for even if the members have since moved on to a newer
    // one.
    void NavigationStart(int seq, const std::string& url, cef_transition_type_t transition,
                         int history_index, bool user_gesture);
    void StartMainJob(int seq, CefRefPtr<CefRequest> request, int history_index);
    void MainDone(int seq, int history_index, const JobResult& r);
    // Results go to the caller's page and directive list rather than straight into page_, which
    // lets the current document stay untouched until Commit is given the new one.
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
    // A copy, since SetWindowlessFrameRate changes it after creation.
    CefBrowserSettings settings_;
    CefRefPtr<CefDictionaryValue> extra_;
    CefRefPtr<FrameImpl> frame_;
    // Empty until a link is created, so it needs a null test before use. Sole ownership means
    // resetting it destroys the link.
    std::unique_ptr<RendererLink> link_;
    // Shared, so a load still in progress elsewhere can keep its job alive after this member is
    // reset; dropping the pointer is not the same as cancelling with CancelResourceJob.
    std::shared_ptr<ResourceJob> job_;
    // The page's own requests: held here while they wait on their handler's callbacks (which
    // only hold them weakly), cancelled when the browser closes.
    std::map<ResourceJob*, std::shared_ptr<ResourceJob>> subJobs_;
    std::vector<SubFrame> subFrames_;  // in creation order
    // Kept apart from subFrames_.size(), which shrinks when a frame is removed. GetFrameCount uses
    // the size, not this.
    int64 subFrameCount_ = 0;
    int loadSeq_ = 0;
    // Covers the main frame alone; each SubFrame has its own flag, and IsLoading combines them.
    bool loading_ = false;
    bool closeRequested_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool hidden_ = false;
    bool focused_ = false;
    bool muted_ = false;
    bool cursorDisabled_ = false;
    // A level, not a factor: in Chromium 0 means 100 percent and each whole step multiplies by
    // 1.2, so 1 is 120 percent.
    double zoom_ = 0;
    int rendererPid_ = 0;
    int dialogGeneration_ = 0;
    Page page_;
    std::vector<HistoryEntry> history_;
    // Position in history_, or -1 before the first document. CanGoBack, CanGoForward and
    // HasDocument are computed from it, so it must be updated together with the vector.
    int index_ = -1;
    // Starting at 1 by 1 keeps the area nonzero before the real size is known.
    int viewW_ = 1, viewH_ = 1;
    bool popupShown_ = false;
    CefRect popupRect_;
    // Two slots, matching the two paint element types: PET_VIEW is 0 and PET_POPUP is 1.
    bool paintPending_[2] = {false, false};
    std::vector<uint8_t> lastView_, lastPopup_;
    // Sizes of the stored frames, separate from viewW_ and viewH_ because a delivered frame may
    // still have the size from before a resize. Read each buffer with its own pair.
    int lastViewW_ = 0, lastViewH_ = 0, lastPopupW_ = 0, lastPopupH_ = 0;
    LiveObject live_;

    IMPLEMENT_REFCOUNTING(BrowserImpl);
};

// Returns a counted reference, so the browser stays alive for as long as the caller holds it.
CefRefPtr<BrowserImpl> LastBrowser();
// Keeps what a browser creation was given, for the testing API (browser_view.cpp).
void RecordCreation(const CefWindowInfo& info, const CefBrowserSettings& settings,
                    const std::string& url);

// Page directive helpers of browser.cpp: a directive block split into numbered lines (a
// "background" line applied to *background), and a console level from its name.
void SplitPageDirectives(const std::string& block, int first_line, cef_color_t* background,
                         std::vector<std::pair<int, std::string>>& directives);
cef_log_severity_t ConsoleLevelFromName(const std::string& name);

// A resource load for a frame, run on the IO thread (the pipeline in browser.cpp); done gets the
// result on the IO thread. CancelResourceJob ends it with ERR_ABORTED.
std::shared_ptr<ResourceJob> StartResourceJob(
    CefRefPtr<BrowserImpl> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
    bool navigation, std::function<void(const JobResult&)> done,
    std::function<void(const std::string&, std::function<void(bool)>)> ask_redirect);
// Takes the same shared pointer that StartResourceJob returned, so whoever may need to cancel a
// load has to keep it.
void CancelResourceJob(const std::shared_ptr<ResourceJob>& job);

}  // namespace engine_impl
