// Browsers, frames, the browser host, and the objects their handlers receive.
#pragma once

#include <vector>

#include "engine/include/cef_base.h"
#include "engine/include/cef_request.h"
#include "engine/include/cef_v8.h"
#include "engine/include/cef_values.h"

class CefBrowser;
class CefBrowserHost;
class CefClient;
class CefFrame;

class CefDOMVisitor : public virtual CefBaseRefCounted {};
class CefStringVisitor : public virtual CefBaseRefCounted {
public:
    virtual void Visit(const CefString& string) = 0;
};

class CefFrame : public virtual CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;
    virtual void Undo() = 0;
    virtual void Redo() = 0;
    virtual void Cut() = 0;
    virtual void Copy() = 0;
    virtual void Paste() = 0;
    virtual void Delete() = 0;
    virtual void SelectAll() = 0;
    virtual void ViewSource() = 0;
    virtual void GetSource(CefRefPtr<CefStringVisitor> visitor) = 0;
    virtual void GetText(CefRefPtr<CefStringVisitor> visitor) = 0;
    virtual void LoadRequest(CefRefPtr<CefRequest> request) = 0;
    // Starts a navigation of this frame; the load runs inside later CefDoMessageLoopWork calls.
    virtual void LoadURL(const CefString& url) = 0;
    // The engine does not run scripts: the code reaches the renderer (which records it) and is
    // otherwise ignored, except "window.scrollTo(x,y)", which scrolls the page.
    virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                                   int start_line) = 0;
    virtual bool IsMain() = 0;
    virtual bool IsFocused() = 0;
    virtual CefString GetName() = 0;
    virtual int64 GetIdentifier() = 0;
    virtual CefRefPtr<CefFrame> GetParent() = 0;
    virtual CefString GetURL() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // Renderer process only: the frame's current context.
    virtual CefRefPtr<CefV8Context> GetV8Context() = 0;
    virtual void VisitDOM(CefRefPtr<CefDOMVisitor> visitor) = 0;
    // Browser process: to PID_RENDERER. Renderer process: to PID_BROWSER. Messages to the
    // process the caller is in are dropped.
    virtual void SendProcessMessage(CefProcessId target_process,
                                    CefRefPtr<CefProcessMessage> message) = 0;
};

class CefBrowser : public virtual CefBaseRefCounted {
public:
    // Browser process only (empty in a renderer process).
    virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
    virtual bool CanGoBack() = 0;
    virtual void GoBack() = 0;
    virtual bool CanGoForward() = 0;
    virtual void GoForward() = 0;
    virtual bool IsLoading() = 0;
    virtual void Reload() = 0;
    virtual void ReloadIgnoreCache() = 0;
    virtual void StopLoad() = 0;
    virtual int GetIdentifier() = 0;
    virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
    virtual bool IsPopup() = 0;
    virtual bool HasDocument() = 0;
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    virtual CefRefPtr<CefFrame> GetFocusedFrame() = 0;
    virtual CefRefPtr<CefFrame> GetFrame(int64 identifier) = 0;
    virtual CefRefPtr<CefFrame> GetFrame(const CefString& name) = 0;
    virtual size_t GetFrameCount() = 0;
    virtual void GetFrameIdentifiers(std::vector<int64>& identifiers) = 0;
    virtual void GetFrameNames(std::vector<CefString>& names) = 0;
};

class CefBrowserHost : public virtual CefBaseRefCounted {
public:
    typedef cef_paint_element_type_t PaintElementType;
    typedef cef_mouse_button_type_t MouseButtonType;
    typedef cef_drag_operations_mask_t DragOperationsMask;

    // Creates a windowless browser; the renderer starts and the URL begins to load inside the
    // next CefDoMessageLoopWork calls. Empty when the engine is not initialized or the window
    // information does not ask for windowless rendering.
    static CefRefPtr<CefBrowser> CreateBrowserSync(const CefWindowInfo& windowInfo,
                                                   CefRefPtr<CefClient> client,
                                                   const CefString& url,
                                                   const CefBrowserSettings& settings,
                                                   CefRefPtr<CefDictionaryValue> extra_info,
                                                   CefRefPtr<CefRequestContext> request_context);
    static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                              const CefString& url, const CefBrowserSettings& settings,
                              CefRefPtr<CefDictionaryValue> extra_info,
                              CefRefPtr<CefRequestContext> request_context);

    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // Non-forced: a page's before-unload dialog may keep it open. OnBeforeClose follows in a
    // later CefDoMessageLoopWork.
    virtual void CloseBrowser(bool force_close) = 0;
    virtual bool TryCloseBrowser() = 0;
    virtual void SetFocus(bool focus) = 0;
    virtual void* GetWindowHandle() = 0;
    virtual void* GetOpenerWindowHandle() = 0;
    virtual bool HasView() = 0;
    virtual CefRefPtr<CefClient> GetClient() = 0;
    virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
    virtual double GetZoomLevel() = 0;
    virtual void SetZoomLevel(double zoomLevel) = 0;
    virtual void StartDownload(const CefString& url) = 0;
    virtual void Print() = 0;
    virtual void Find(int identifier, const CefString& searchText, bool forward, bool matchCase,
                      bool findNext) = 0;
    virtual void StopFinding(bool clearSelection) = 0;
    virtual void SetMouseCursorChangeDisabled(bool disabled) = 0;
    virtual bool IsMouseCursorChangeDisabled() = 0;
    virtual bool IsWindowRenderingDisabled() = 0;
    // Asks GetViewRect at once and repaints at the new size (the paint may come from inside
    // this call).
    virtual void WasResized() = 0;
    virtual void WasHidden(bool hidden) = 0;
    virtual void NotifyScreenInfoChanged() = 0;
    // Repaints the whole element in a later CefDoMessageLoopWork.
    virtual void Invalidate(PaintElementType type) = 0;
    virtual void SendExternalBeginFrame() = 0;
    virtual void SendKeyEvent(const CefKeyEvent& event) = 0;
    virtual void SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type, bool mouseUp,
                                     int clickCount) = 0;
    virtual void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) = 0;
    virtual void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) = 0;
    virtual void SendFocusEvent(bool setFocus) = 0;
    virtual void SendCaptureLostEvent() = 0;
    virtual void NotifyMoveOrResizeStarted() = 0;
    virtual int GetWindowlessFrameRate() = 0;
    virtual void SetWindowlessFrameRate(int frame_rate) = 0;
    virtual void ImeSetComposition(const CefString& text,
                                   const std::vector<CefCompositionUnderline>& underlines,
                                   const CefRange& replacement_range,
                                   const CefRange& selection_range) = 0;
    virtual void ImeCommitText(const CefString& text, const CefRange& replacement_range,
                               int relative_cursor_pos) = 0;
    virtual void ImeFinishComposingText(bool keep_selection) = 0;
    virtual void ImeCancelComposition() = 0;
    virtual void DragSourceEndedAt(int x, int y, DragOperationsMask op) = 0;
    virtual void DragSourceSystemDragEnded() = 0;
    virtual CefRefPtr<CefNavigationEntry> GetVisibleNavigationEntry() = 0;
    virtual void GetNavigationEntries(CefRefPtr<CefNavigationEntryVisitor> visitor,
                                      bool current_only) = 0;
    virtual void SetAccessibilityState(cef_state_t accessibility_state) = 0;
    virtual void SetAutoResizeEnabled(bool enabled, const CefSize& min_size,
                                      const CefSize& max_size) = 0;
    virtual void SetAudioMuted(bool mute) = 0;
    virtual bool IsAudioMuted() = 0;
    // Members this engine build adds; not needed by windowless hosts.
    virtual void SetVisibleRectHint(const CefRect& rect) = 0;
    virtual void ResetInputState() = 0;
    virtual void SetPageScaleHint(double scale) = 0;
};

class CefMenuModel : public virtual CefBaseRefCounted {
public:
    virtual bool IsSubMenu() = 0;
    virtual bool Clear() = 0;
    virtual int GetCount() = 0;
    virtual bool AddSeparator() = 0;
    virtual bool AddItem(int command_id, const CefString& label) = 0;
    virtual bool Remove(int command_id) = 0;
    virtual int GetCommandIdAt(int index) = 0;
    virtual CefString GetLabelAt(int index) = 0;
};

class CefContextMenuParams : public virtual CefBaseRefCounted {
public:
    virtual int GetXCoord() = 0;
    virtual int GetYCoord() = 0;
    virtual int GetTypeFlags() = 0;
    virtual CefString GetLinkUrl() = 0;
    virtual CefString GetPageUrl() = 0;
    virtual CefString GetFrameUrl() = 0;
    virtual CefString GetSelectionText() = 0;
    virtual bool IsEditable() = 0;
};

class CefRunContextMenuCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(int command_id, cef_event_flags_t event_flags) = 0;
    virtual void Cancel() = 0;
};

class CefDragData : public virtual CefBaseRefCounted {
public:
    virtual bool IsLink() = 0;
    virtual CefString GetLinkURL() = 0;
};

class CefJSDialogCallback : public virtual CefBaseRefCounted {
public:
    // Answers the dialog; callable once, from the UI thread. Later calls do nothing.
    virtual void Continue(bool success, const CefString& user_input) = 0;
};

class CefTask : public virtual CefBaseRefCounted {
public:
    virtual void Execute() = 0;
};

// TID_UI runs inside CefDoMessageLoopWork; TID_IO on the engine's IO thread; TID_RENDERER
// on a renderer's main thread. Other thread ids run on the IO thread.
bool CefCurrentlyOn(CefThreadId threadId);
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64 delay_ms);
