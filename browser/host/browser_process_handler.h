#pragma once

// The one client object of the browser process's one windowless browser. It answers every
// engine handler interface the system uses, owns the browser reference and the per-browser
// state (view and popup rectangles, paint mode, the page load under way, waiting JavaScript
// dialogs, navigation requests waiting for their resource load, zoom levels per host, its own
// URL whitelist and the browser side of the process-message codec), and reports what happens
// in the page to one IClientHandlerListener.
//
// Threads: every engine callback runs on the UI thread (the service loop's thread), except
// GetResourceRequestHandler, OnBeforeResourceLoad and OnResourceResponse, which run on the IO
// thread. Locks, never held two at a time and not re-entrant: viewLock (view rectangle, resize
// and the paint reports), navigationLock (the navigation state and the completed-load report),
// dialogLock (waiting dialogs and the dialog report), requestLock (queued navigation requests).
// A listener must not call back into an operation that takes the lock its report runs under.

#include <atomic>
#include <cstdint>

#include "browser/host/browser_values.h"
#include "browser/host/cef_message_serializer.h"
#include "browser/host/client_handler_listener.h"
#include "browser/host/navigation_state.h"
#include "browser/host/whitelist.h"
#include "browser/service/browser_config.h"
#include "core/qel/map.h"
#include "core/qel/string.h"
#include "core/qel/unordered_map.h"
#include "core/qel/vector.h"
#include "core/qz/sync.h"
#include "engine/cef.h"

namespace vrx {
namespace browser {

// How frames reach the listener; fixed for the handler's life.
enum class PaintMode : int32_t {
    // CPU pixel buffer, written by the scene link into a shared-memory image buffer: OnPaint.
    Buffer = 0,
    // CPU pixel buffer uploaded into a Direct3D 11 shared texture: OnTexturePaint.
    BufferTexture = 1,
    // The engine's own shared texture: OnAcceleratedPaint. The only mode whose browser is created
    // with shared textures.
    SharedTexture = 2,
};

class BrowserProcessHandler : public CefClient,
                              public CefLifeSpanHandler,
                              public CefRenderHandler,
                              public CefDisplayHandler,
                              public CefLoadHandler,
                              public CefContextMenuHandler,
                              public CefRequestHandler,
                              public CefResourceRequestHandler,
                              public CefJSDialogHandler,
                              public CefFocusHandler,
                              public CefMessageSerializer::IBrowserDelegate {
public:
    // Creates the handler and, synchronously, its browser loading config.startUrl. Empty when
    // the engine gave no browser (then "failed to create browser." was logged).
    static CefRefPtr<BrowserProcessHandler> Create(IClientHandlerListener* listener,
                                                   const BrowserConfig& config,
                                                   const CefRect& viewRect, PaintMode mode);

    // A new reference to the browser; empty before creation and after OnBeforeClose.
    CefRefPtr<CefBrowser> GetBrowser();
    // The browser-side codec, owned by the handler.
    CefMessageSerializer* GetMessageSerializer() { return messageSerializer; }
    CefRefPtr<CefRequestContext> GetGlobalRequestContext();
    PaintMode GetPaintMode() const { return paintMode; }

    // Stops loading and closes the browser; OnBeforeClose follows. Without a browser it only
    // logs.
    void Shutdown();
    // The new view size; frames of another size are dropped from now on.
    void SetWindowSize(const CefSize& size);

    // Most navigation requests kept waiting for their resource load. A request whose URL the
    // engine canonicalises never meets its load; past the bound the oldest is dropped.
    static constexpr uint64_t kMaxPendingNavigationRequests = 16;

    // Loads the URL in the main frame; the headers are applied to the first resource load of
    // exactly that URL.
    void Navigate(const qel::basic_string& url,
                  const qel::map<qel::basic_string, qel::basic_string>& headers);
    // Marks the load under way updated and reports it when it was done (stop and reset).
    void ResetNavigationState();

    // The client's answer to dialog `dialogId`: result 0 accepts, anything else cancels.
    void DialogClosed(uint64_t dialogId, DialogResult result, const qel::basic_string& userInput);
    // Answers every waiting dialog (alerts acknowledged, the others cancelled) and suppresses new
    // ones until the engine resets the dialog state.
    void CloseAllDialogs();

    double GetHostZoomLevel(const qel::basic_string& host);
    void SetHostZoomLevel(const qel::basic_string& host, double level);
    // Stores the level under the main frame's host and applies it.
    void SetZoomLevel(double level);
    void ResetZoomLevels();
    // Runs window.scrollTo in the main frame; negative coordinates become 0.
    void ScrollTo(int32_t x, int32_t y);

    void AddWhitelistEntry(const qel::basic_string& entry, uint32_t permissions, bool isRegex,
                           const qel::vector<qel::basic_string>& responseHeaders);
    void ClearWhitelistPermissions();

    // The host of a URL as the zoom levels are keyed: a text search (the text after "//" and an
    // optional "@", up to the first ":", else the first "/"), not a URL parser, because clients
    // store their levels under these keys.
    static qel::basic_string HostOfUrl(const qel::basic_string& url);
    // The one-line script that hides the page's scroll bar once the document head exists.
    static const char* ScrollBarScript();

    // CefClient
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
    CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefProcessId sourceProcess,
                                  CefRefPtr<CefProcessMessage> message) override;

    // CefLifeSpanHandler
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                       const CefString& targetUrl, const CefString& targetFrameName,
                       WindowOpenDisposition targetDisposition, bool userGesture,
                       const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                       CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                       CefRefPtr<CefDictionaryValue>& extraInfo, bool* noJavascriptAccess) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    // CefDisplayHandler
    void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         const CefString& url) override;
    void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
    bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level,
                          const CefString& message, const CefString& source, int line) override;
    void OnAudioStateChange(CefRefPtr<CefBrowser> browser, bool audible) override;

    // CefLoadHandler
    void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                              bool canGoForward) override;
    void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                     TransitionType transitionType) override;
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   int httpStatusCode) override;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                     const CefString& errorText, const CefString& failedUrl) override;

    // CefContextMenuHandler: no context menu is ever shown.
    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefContextMenuParams> params,
                             CefRefPtr<CefMenuModel> model) override;

    // CefRenderHandler
    void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
    void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
    void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override;
    void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
                 const void* buffer, int width, int height) override;
    void OnAcceleratedPaint(CefRefPtr<CefBrowser> browser, PaintElementType type,
                            const RectList& dirtyRects, void* sharedHandle) override;
    void OnCursorChange(CefRefPtr<CefBrowser> browser, void* cursor, CursorType type,
                        const CefCursorInfo& customCursorInfo) override;
    void OnScrollOffsetChanged(CefRefPtr<CefBrowser> browser, double x, double y) override;
    void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> browser, const CefRange& selectedRange,
                                      const RectList& characterBounds) override;
    void OnTextSelectionChanged(CefRefPtr<CefBrowser> browser, const CefString& selectedText,
                                int offset, const CefRange& selectedRange) override;
    void OnImeStateChanged(CefRefPtr<CefBrowser> browser, int inputType,
                           const CefString& text) override;
    void OnImeCompositionCanceled(CefRefPtr<CefBrowser> browser) override;
    void OnSelectionBoundsChanged(CefRefPtr<CefBrowser> browser, const CefRect& anchor,
                                  const CefRect& focus, bool anchorFirst) override;

    // CefRequestHandler
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefRequest> request, bool userGesture, bool isRedirect) override;
    bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          const CefString& targetUrl, WindowOpenDisposition targetDisposition,
                          bool userGesture) override;
    CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
        bool isNavigation, bool isDownload, const CefString& requestInitiator,
        bool& disableDefaultHandling) override;
    bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t certError,
                            const CefString& requestUrl, CefRefPtr<CefSSLInfo> sslInfo,
                            CefRefPtr<CefRequestCallback> callback) override;
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                   TerminationStatus status) override;

    // CefResourceRequestHandler (IO thread)
    ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefRequest> request,
                                     CefRefPtr<CefRequestCallback> callback) override;
    bool OnResourceResponse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefRequest> request,
                            CefRefPtr<CefResponse> response) override;

    // CefJSDialogHandler
    bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& originUrl,
                    JSDialogType dialogType, const CefString& messageText,
                    const CefString& defaultPromptText, CefRefPtr<CefJSDialogCallback> callback,
                    bool& suppressMessage) override;
    bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& messageText,
                              bool isReload, CefRefPtr<CefJSDialogCallback> callback) override;
    void OnResetDialogState(CefRefPtr<CefBrowser> browser) override;
    void OnDialogClosed(CefRefPtr<CefBrowser> browser) override;

    // CefFocusHandler
    void OnTakeFocus(CefRefPtr<CefBrowser> browser, bool next) override;
    bool OnSetFocus(CefRefPtr<CefBrowser> browser, FocusSource source) override;
    void OnGotFocus(CefRefPtr<CefBrowser> browser) override;

    // CefMessageSerializer::IBrowserDelegate: the renderer's messages.
    void OnRegisteredFunctionCalled(const qel::basic_string& functionName,
                                    const qel::vector<JSVariable>& arguments) override;
    // A renderer log line, written straight to the log file under "VRX_Renderer" with the level
    // the renderer sent; it bypasses the logging core, so it reaches neither the diagnostic rings
    // nor other sinks.
    void OnDiagMsg(int32_t level, const qel::basic_string& text) override;
    void OnWlCleared() override;
    void OnResetCompleted() override;

    // CefBaseRefCounted: one atomic count for every base.
    void AddRef() const override;
    bool Release() const override;
    bool HasOneRef() const override;
    bool HasAtLeastOneRef() const override;

    // The union of the engine's dirty rectangles, starting from the given initial minimum
    // corner; its width and height are negative for an empty list.
    static CefRect UnionOfDirtyRects(const RectList& rects, int32_t seedX, int32_t seedY);

private:
    explicit BrowserProcessHandler(IClientHandlerListener* listener);
    ~BrowserProcessHandler() override;
    BrowserProcessHandler(const BrowserProcessHandler&) = delete;
    BrowserProcessHandler& operator=(const BrowserProcessHandler&) = delete;

    bool CreateBrowser(const BrowserConfig& config, const CefRect& rect, PaintMode mode);
    // A new navigation state when there is none or the current one is complete.
    void BeginNavigation();
    // With navigationLock held: reports and deletes a complete state.
    void CompletePageLoad();
    // The stored zoom of the new main-frame address's host, applied when it differs.
    void ReapplyHostZoom(const qel::basic_string& url);
    // True when a browser is stored and the given one is it.
    bool IsOurBrowser(CefRefPtr<CefBrowser> browser) const;
    // Under dialogLock: keeps the engine's callback until the client answers; the dialog's id.
    uint64_t AddPendingDialog(int32_t type, CefRefPtr<CefJSDialogCallback> callback);

    struct PendingDialog {
        uint64_t id = 0;
        int32_t type = 0;
        CefRefPtr<CefJSDialogCallback> callback;
    };
    using HostZoomMap = qel::unordered_map<qel::basic_string, double>;

    IClientHandlerListener* listener;
    CefRect viewRect;
    CefRefPtr<CefBrowser> browser;
    CefRect popupRect;
    bool showNativeScrollBar = false;
    PaintMode paintMode = PaintMode::Buffer;
    qzLock viewLock;
    int32_t resizePending = 0;
    qzLock navigationLock;
    NavigationStateHandler* navigationState = nullptr;
    CefMessageSerializer* messageSerializer = nullptr;
    qzLock dialogLock;
    uint64_t nextDialogId = 0;
    qel::vector<PendingDialog> pendingDialogs;
    bool dialogsClosed = false;
    mutable std::atomic<int32_t> refCount{0};
    Whitelist whitelist;
    qzLock requestLock;
    qel::vector<CefRefPtr<CefRequest>> pendingNavigationRequests;
    HostZoomMap hostZoomLevels;
};

// Truncates toward zero; values beyond the 32-bit range saturate and NaN gives 0 (page values
// such as scroll offsets can be anything).
int32_t DoubleToInt32Saturated(double value);

// Writes one renderer log line to the program's log file (renderer_log_win.cpp; the host build
// has no log file).
void WriteRendererLogLine(int32_t level, const qel::basic_string& text);

}  // namespace browser
}  // namespace vrx
