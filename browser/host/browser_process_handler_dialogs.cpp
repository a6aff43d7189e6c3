// The browser handler's JavaScript dialogs (held until the client answers), zoom levels per
// host, the scripts it runs in pages, its URL whitelist and the suppressed context menu.
#include <cmath>
#include <cstring>

#include "browser/host/browser_process_handler.h"
#include "browser/host/cef_text.h"
#include "core/log/log.h"
#include "core/qel/stream.h"

namespace vrx {
namespace browser {
namespace {

// Holds the engine's dialog callbacks until the client answers, and keeps a zoom level per host. A
// dialog is stored under a fresh id and reported to the listener; DialogClosed later finds it by
// that id and continues the page, while CloseAllDialogs answers whatever waits and turns new
// dialogs away until OnResetDialogState. Dialog state is touched under dialogLock, which stays
// held during the listener report. Zoom levels are keyed by HostOfUrl, written by the setters and
// applied again by ReapplyHostZoom. The remaining methods run a scroll script, maintain the
// whitelist and empty the context menu.
constexpr const char* kChannel = "VRX_Browser";

// Hides the page's scroll bar as soon as the document head exists, retrying on every
// animation frame until then.
constexpr const char kScrollBarScript[] =
    "function ScrollBarDisabler(){this.done=false;this.style=null;}"
    "ScrollBarDisabler.prototype.activate=function(){if(this.done){return true;}var self=this;"
    "try{if(typeof document==='undefined'||!document||!document.head){"
    "window.requestAnimationFrame(function(){self.activate();});return false;}"
    "if(!this.style){this.style=document.createElement('style');}"
    "this.style.textContent='body::-webkit-scrollbar { display: none; }';"
    "document.head.appendChild(this.style);this.done=true;return true;}"
    "catch(e){window.requestAnimationFrame(function(){self.activate();});return false;}};"
    "new ScrollBarDisabler().activate();";

}  // namespace

// The text has static storage, so the pointer stays valid for the whole run and must not be freed.
const char* BrowserProcessHandler::ScrollBarScript() {
    return kScrollBarScript;
}

// ---- JavaScript dialogs -----------------------------------------------------------------------

bool BrowserProcessHandler::OnJSDialog(CefRefPtr<CefBrowser> source, const CefString& originUrl,
                                       JSDialogType dialogType, const CefString& messageText,
                                       const CefString& defaultPromptText,
                                       CefRefPtr<CefJSDialogCallback> callback,
                                       bool& suppressMessage) {
    // Held to the end, report included, so an answer from another thread waits until the dialog is
    // stored and reported. The listener must therefore not call DialogClosed from inside its
    // report.
    qzLockGuard guard(&dialogLock);
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnJSDialog type:%d",
            static_cast<int>(dialogType));
    if (!IsOurBrowser(source) || dialogsClosed) {
        // With the flag set and false returned, the engine shows no dialog of its own and the
        // page's script carries on; the callback is not kept.
        suppressMessage = true;
        return false;
    }
    // Stays empty when the engine names no origin; otherwise it is the form of the URL meant for
    // display to users.
    qel::basic_string origin;
    if (!originUrl.empty()) {
        origin = ToUtf8(CefFormatUrlForSecurityDisplay(originUrl));
    }
    // The listener's dialog numbers: 0 alert, 1 confirm, 2 prompt, with 3 and 4 used by
    // OnBeforeUnloadDialog. CloseAllDialogs relies on 0 meaning an alert.
    int32_t type;
    switch (dialogType) {
        case JSDIALOGTYPE_ALERT:
            type = 0;
            break;
        case JSDIALOGTYPE_CONFIRM:
            type = 1;
            break;
        case JSDIALOGTYPE_PROMPT:
            type = 2;
            break;
        default:
            VRX_LOG(INFO, kChannel, "received invalid JS dialog type");
            suppressMessage = true;
            return false;
    }
    qel::basic_string defaultPrompt;
    // Only a prompt has an input field to prefill, so the other types report an empty default.
    if (type == 2) {
        defaultPrompt = ToUtf8(defaultPromptText);
    }
    // Stored before the report, so the id the listener receives already belongs to a waiting
    // entry.
    const uint64_t id = AddPendingDialog(type, callback);
    listener->OnJavascriptDialog(type, std::move(origin), ToUtf8(messageText),
                                 std::move(defaultPrompt), id);
    // True promises the engine that the callback will be continued later; the page's script waits
    // until then.
    return true;
}

uint64_t BrowserProcessHandler::AddPendingDialog(int32_t type,
                                                 CefRefPtr<CefJSDialogCallback> callback) {
    PendingDialog pending;
    // The counter is not set back when dialogs are closed or reset, so a late answer to a dropped
    // dialog cannot hit a newer one by carrying the same id.
    pending.id = nextDialogId++;
    pending.type = type;
    pending.callback = callback;
    pendingDialogs.push_back(std::move(pending));
    return pendingDialogs.back().id;
}

// There is no suppress flag here, so a dialog that is not shown must be answered through its
// callback at once, and true is returned in each case.
bool BrowserProcessHandler::OnBeforeUnloadDialog(CefRefPtr<CefBrowser> source,
                                                 const CefString& messageText, bool isReload,
                                                 CefRefPtr<CefJSDialogCallback> callback) {
    qzLockGuard guard(&dialogLock);
    qel::basic_string message = ToUtf8(messageText);
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnBeforeUnloadDialog message:%s", message);
    if (!IsOurBrowser(source)) {
        // For a browser that is not the stored one the answer is to stay on the page.
        callback->Continue(false, CefString());
        return true;
    }
    if (dialogsClosed) {
        // After CloseAllDialogs nobody is asked any more, so the page may be left; a refusal here
        // would block the navigation.
        callback->Continue(true, CefString());
        return true;
    }
    // 4 is a reload, 3 any other way of leaving the page. The report carries no origin and no
    // default text.
    int32_t type = isReload ? 4 : 3;
    const uint64_t id = AddPendingDialog(type, callback);
    listener->OnJavascriptDialog(type, qel::basic_string(), std::move(message), qel::basic_string(),
                                 id);
    return true;
}

void BrowserProcessHandler::DialogClosed(uint64_t dialogId, DialogResult result,
                                         const qel::basic_string& userInput) {
    qzLockGuard guard(&dialogLock);
    // The length only: a prompt's answer can be anything the user typed, a password included.
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] DialogClosed invoked result:%d userInput:%d",
            static_cast<int>(result), static_cast<unsigned long long>(userInput.size()));
    // The search is by id, not position, so dialogs can be answered in any order: with 4, 5 and 6
    // waiting, an answer to 5 leaves 4 and 6.
    for (uint64_t i = 0; i < pendingDialogs.size(); ++i) {
        if (pendingDialogs[i].id != dialogId) {
            continue;
        }
        // This copy keeps the callback alive, since erasing the entry destroys the reference
        // stored in it. With the entry gone first, each dialog is continued at most once from
        // here.
        CefRefPtr<CefJSDialogCallback> callback = pendingDialogs[i].callback;
        pendingDialogs.erase(pendingDialogs.begin() + i);
        callback->Continue(result == DialogResult::Accept, ToCef(userInput));
        return;
    }
    // Reached when the id was already answered, or its dialog was closed or reset in the meantime;
    // the answer is dropped.
    VRX_LOG(WARNING, kChannel, "received unknown dialog callback ID.");
}

void BrowserProcessHandler::CloseAllDialogs() {
    qzLockGuard guard(&dialogLock);
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] CloseAllDialogs invoked.");
    qel::vector<PendingDialog> answering;
    // The swap empties the waiting list in one step, so a client answer that comes later finds no
    // entry and cannot continue a callback twice.
    answering.swap(pendingDialogs);
    for (PendingDialog& dialog : answering) {
        // True only for type 0. Confirms and prompts are cancelled, and a waiting unload dialog (3
        // or 4) gets false, which keeps the page.
        dialog.callback->Continue(dialog.type == 0, CefString());
    }
    // Set under the same lock as the swap, so no new dialog can slip in between the answers and
    // the flag.
    dialogsClosed = true;
}

void BrowserProcessHandler::OnResetDialogState(CefRefPtr<CefBrowser> source) {
    qzLockGuard guard(&dialogLock);
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnResetDialogState");
    dialogsClosed = false;
    // The callbacks are released without an answer, because the engine is discarding its dialog
    // state itself. A client that still answers one of these ids only causes the warning in
    // DialogClosed.
    pendingDialogs.clear();
}

void BrowserProcessHandler::OnDialogClosed(CefRefPtr<CefBrowser> source) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnDialogClosed");
}

// ---- Zoom per host ----------------------------------------------------------------------------

qel::basic_string BrowserProcessHandler::HostOfUrl(const qel::basic_string& url) {
    const char* text = url.c_str();
    uint64_t size = url.size();
    auto find = [&](const char* what, uint64_t whatSize, uint64_t from) -> uint64_t {
        for (uint64_t i = from; i + whatSize <= size; ++i) {
            if (memcmp(text + i, what, whatSize) == 0) {
                return i;
            }
        }
        // One past the size cannot be a match position, so callers test for a miss with a
        // comparison against size.
        return size + 1;
    };
    uint64_t colon = find(":", 1, 0);
    if (colon > size) {
        // Text without a colon, or without "//" after it as in "about:blank", has the empty string
        // as its host.
        return qel::basic_string();
    }
    uint64_t slashes = find("//", 2, colon);
    if (slashes > size) {
        return qel::basic_string();
    }
    uint64_t start = slashes + 2;
    uint64_t at = find("@", 1, start);
    if (at <= size) {
        start = at + 1;
    }
    uint64_t end = find(":", 1, start);
    if (end > size) {
        end = find("/", 1, start);
    }
    if (end > size) {
        // With neither a colon nor a slash left, the host runs to the end of the text; it is empty
        // when nothing follows the slashes.
        end = size;
    }
    return qel::basic_string(text + start, end - start);
}

// The result 0 can mean an empty name, an unknown host or a stored level of 0; only the log tells
// them apart. The lookup uses find, so asking does not add an entry.
double BrowserProcessHandler::GetHostZoomLevel(const qel::basic_string& host) {
    if (host.empty()) {
        VRX_LOG(INFO, kChannel,
                "[BrowserProcessHandler] GetHostZoomLevel called with empty hostname.");
        return 0;
    }
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] GetHostZoomLevel invoked for key: %s", host);
    auto found = hostZoomLevels.find(host);
    if (found == hostZoomLevels.end()) {
        VRX_LOG(WARNING, kChannel,
                "[BrowserProcessHandler] GetHostZoomLevel found no value at key: %s", host);
        return 0;
    }
    return found->second;
}

void BrowserProcessHandler::SetHostZoomLevel(const qel::basic_string& host, double level) {
    if (host.empty()) {
        VRX_LOG(INFO, kChannel,
                "[BrowserProcessHandler] SetHostZoomLevel called with empty hostname.");
        return;
    }
    // Without a browser the level is not stored either, so it has to be set again once there is
    // one.
    if (!browser) {
        VRX_LOG(WARNING, kChannel,
                "[BrowserProcessHandler] SetHostZoomLevel: no browser. Ignored. key: %s", host);
        return;
    }
    VRX_LOG(INFO, kChannel,
            "[BrowserProcessHandler] SetHostZoomLevel invoked for key: %s, value: %lld", host,
            level);
    hostZoomLevels[host] = level;
    CefRefPtr<CefFrame> main = browser->GetMainFrame();
    // The engine's zoom call acts on the page now shown, so it is made only when that page belongs
    // to this host. A level for another host waits in the map until ReapplyHostZoom meets it.
    if (main && main->IsMain() && HostOfUrl(ToUtf8(main->GetURL())) == host) {
        browser->GetHost()->SetZoomLevel(level);
    }
}

void BrowserProcessHandler::SetZoomLevel(double level) {
    if (!browser) {
        VRX_LOG(WARNING, kChannel, "[BrowserProcessHandler] SetZoomLevel: no browser. Ignored.");
        return;
    }
    CefRefPtr<CefFrame> main = browser->GetMainFrame();
    if (!main || !main->IsMain()) {
        return;
    }
    // A page without a host stores its level under the empty key, which SetHostZoomLevel refuses.
    // ReapplyHostZoom looks up the same key, so such pages share one level.
    hostZoomLevels[HostOfUrl(ToUtf8(main->GetURL()))] = level;
    browser->GetHost()->SetZoomLevel(level);
}

// Entries are set to 0 rather than erased: ReapplyHostZoom then finds the 0 and applies it,
// whereas a missing entry would leave the browser's current zoom in place. The page on show is not
// changed here.
void BrowserProcessHandler::ResetZoomLevels() {
    for (auto& entry : hostZoomLevels) {
        entry.second = 0;
    }
}

void BrowserProcessHandler::ReapplyHostZoom(const qel::basic_string& url) {
    auto found = hostZoomLevels.find(HostOfUrl(url));
    // A host without a stored level keeps whatever zoom the browser has at the moment.
    if (found == hostZoomLevels.end() || !browser) {
        return;
    }
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    double current = host->GetZoomLevel();
    double stored = found->second;
    // A comparison with a NaN counts as equal.
    if (current < stored || current > stored) {
        host->SetZoomLevel(stored);
    }
}

// ---- Scripts in the page ----------------------------------------------------------------------

void BrowserProcessHandler::ScrollTo(int32_t x, int32_t y) {
    if (!browser) {
        VRX_LOG(WARNING, kChannel, "[BrowserProcessHandler] ScrollTo: no browser. Ignored.");
        return;
    }
    qel::stringstream script;
    // For example, x -5 and y 120 give "window.scrollTo(0,120)". Only integers enter the script,
    // so nothing needs escaping.
    script << "window.scrollTo(" << (x < 0 ? 0 : x) << "," << (y < 0 ? 0 : y) << ")";
    CefRefPtr<CefFrame> main = browser->GetMainFrame();
    if (main) {
        main->ExecuteJavaScript(ToCef(script.str()), main->GetURL(), 0);
    }
}

// ---- Whitelist and context menu ---------------------------------------------------------------

void BrowserProcessHandler::AddWhitelistEntry(
    const qel::basic_string& entry, uint32_t permissions, bool isRegex,
    const qel::vector<qel::basic_string>& responseHeaders) {
    VRX_LOG(DEBUG, kChannel,
            "[BrowserProcessHandler] AddWhitelistEntry entry:%s permissions:%d isRegex:%s", entry,
            permissions, isRegex ? "true" : "false");
    // A rejected entry is only logged; the caller is not told.
    if (!whitelist.Add(entry, permissions, isRegex, responseHeaders)) {
        VRX_LOG(WARNING, kChannel, "failed to add URL to whitelist");
    }
}

void BrowserProcessHandler::ClearWhitelistPermissions() {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] ClearWhitelistPermissions invoked");
    // Empties this handler's list only; no message to the renderer and no listener report starts
    // here.
    whitelist.Clear();
}

void BrowserProcessHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser> source,
                                                CefRefPtr<CefFrame> frame,
                                                CefRefPtr<CefContextMenuParams> params,
                                                CefRefPtr<CefMenuModel> model) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnBeforeContextMenu frame:%lld",
            frame ? static_cast<long long>(frame->GetIdentifier()) : -1LL);
    if (model) {
        // The engine shows no menu for an empty model.
        model->Clear();
    }
}

}  // namespace browser
}  // namespace vrx
