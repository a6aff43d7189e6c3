// A listener that records every report of the browser handler, for the host's tests.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "browser/host/client_handler_listener.h"

namespace vrx {
namespace browser {
namespace testing {

// Passes the size along, so a NUL inside the text does not cut it short.
inline std::string Str(const qel::basic_string& text) {
    return std::string(text.c_str(), text.size());
}

// Gives x, y, width and height in that order, so CefRect(1, 2, 30, 40) becomes "{1,2,30,40}".
// Tests that compare whole event lines depend on this spelling.
inline std::string RectText(const CefRect& r) {
    return "{" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) +
           "," + std::to_string(r.height) + "}";
}

// Each report adds a line to events, which gives the order across different kinds of report.
// Reports whose data does not fit a line also fill one of the typed containers. There is no lock
// here, so a test must not read the containers while a report may be running on another thread.
class RecordingListener : public IClientHandlerListener {
public:
    // The pixels are not copied: buffer and handle show which pointer was passed, not what it
    // pointed to. Fields that a kind of paint does not have keep an empty or null value.
    struct Paint {
        std::string kind;  // "paint", "texture" or "accelerated"
        CefRect element;
        cef_paint_element_type_t type = PET_VIEW;
        CefRect dirty;
        const void* buffer = nullptr;
        void* handle = nullptr;
        // Comes from the accelerated report; the two others record 0.
        uint64_t popupOffset = 0;
    };
    struct PageLoad {
        std::string url;
        BrowserState state;
    };
    struct Dialog {
        int32_t type = 0;
        std::string origin, message, defaultPrompt;
        uint64_t id = 0;
    };
    struct CookieReport {
        int32_t result = 1;
        std::string url;
        std::vector<Cookie> cookies;
    };

    // Every report as a line of text, in order.
    std::vector<std::string> events;
    // Entries are in the same relative order as the paint, texture and accelerated lines in
    // events.
    std::vector<Paint> paints;
    std::vector<PageLoad> loads;
    std::vector<Dialog> dialogs;
    std::vector<CookieReport> cookieReports;
    std::vector<std::pair<std::string, std::vector<JSVariable>>> calls;
    // Holds the bounds of the latest composition report, since each one replaces the list.
    std::vector<CefRect> imeBounds;
    // Runs inside the paint reports (which hold the handler's view lock).
    std::function<void()> onPaint;

    // Matches the start of a line, so a short prefix can cover several kinds: "selection" also
    // counts "selection-bounds" lines, while "selection " with its space does not. An empty prefix
    // counts every line.
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const std::string& e : events) {
            if (e.compare(0, prefix.size(), prefix) == 0) {
                ++n;
            }
        }
        return n;
    }
    // Needs the whole line to be equal, unlike Count and IndexOf, so the arguments must be spelled
    // out too.
    bool Has(const std::string& event) const {
        for (const std::string& e : events) {
            if (e == event) {
                return true;
            }
        }
        return false;
    }
    // Finds the first match at or after from, or gives -1. Passing an earlier result plus 1 checks
    // that one report came after another; check that earlier result first, since a miss of -1 plus
    // 1 searches from the start again.
    int IndexOf(const std::string& prefix, int from = 0) const {
        for (size_t i = static_cast<size_t>(from); i < events.size(); ++i) {
            if (events[i].compare(0, prefix.size(), prefix) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // Lets a test look at just the reports that follow. Containers not named here, such as
    // cookieReports, and the onPaint and onDialog hooks keep what they hold.
    void Clear() {
        events.clear();
        paints.clear();
        loads.clear();
        dialogs.clear();
        calls.clear();
    }

    void OnBrowserClosed() override { events.push_back("browser-closed"); }
    void OnPopupHidden() override { events.push_back("popup-hidden"); }
    void OnPaint(const CefRect& elementRect, cef_paint_element_type_t type,
                 const CefRect& dirtyRect, const void* buffer) override {
        RecordPaint("paint", elementRect, type, dirtyRect, buffer, nullptr, 0);
    }
    void OnAcceleratedPaint(cef_paint_element_type_t type, const CefRect& dirtyRect,
                            void* sharedHandle, uint64_t popupOffset) override {
        // This report brings no element rectangle and no pixel buffer, so its line shows the
        // element as {0,0,0,0} and the shared handle goes into the record.
        RecordPaint("accelerated", CefRect(), type, dirtyRect, nullptr, sharedHandle, popupOffset);
    }
    void OnTexturePaint(CefRect elementRect, cef_paint_element_type_t type,
                        const CefRect& dirtyRect, const void* buffer) override {
        RecordPaint("texture", elementRect, type, dirtyRect, buffer, nullptr, 0);
    }
    void OnCursorChange(cef_cursor_type_t type) override {
        events.push_back("cursor " + std::to_string(type));
    }
    void OnAddressChange(qel::basic_string url) override {
        events.push_back("address " + Str(url));
    }
    void OnPageLoadCompleted(qel::basic_string url, BrowserState state) override {
        events.push_back("page-load-completed " + Str(url) + " " +
                         std::to_string(state.response.status) + " " + std::to_string(state.error));
        loads.push_back(PageLoad{Str(url), state});
    }
    void OnExternalLink(qel::basic_string url) override {
        events.push_back("external-link " + Str(url));
    }
    void OnRegisteredFunctionCalled(const qel::basic_string& functionName,
                                    qel::vector<JSVariable> arguments) override {
        // The line gives just the number of arguments; their values are in calls, copied into a
        // std::vector that outlives the report.
        events.push_back("function-called " + Str(functionName) + " " +
                         std::to_string(arguments.size()));
        calls.emplace_back(Str(functionName),
                           std::vector<JSVariable>(arguments.begin(), arguments.end()));
    }
    void OnTitleChange(qel::basic_string title) override {
        events.push_back("title " + Str(title));
    }
    void OnAudioStateChange(bool audible) override {
        events.push_back(std::string("audio ") + (audible ? "true" : "false"));
    }
    void OnGetCookie(int32_t result, const qel::basic_string& url,
                     const qel::vector<Cookie>& cookies) override {
        CookieReport r;
        r.result = result;
        r.url = Str(url);
        r.cookies.assign(cookies.begin(), cookies.end());
        cookieReports.push_back(r);
        // The line carries the result alone, so a test that cares about the URL or the cookies
        // reads cookieReports.
        events.push_back("cookies " + std::to_string(result));
    }
    void OnRenderProcessTerminated(DisconnectReason reason) override {
        events.push_back("renderer-terminated " + std::to_string(static_cast<int>(reason)));
    }
    void OnJavascriptDialog(int32_t type, qel::basic_string origin, qel::basic_string message,
                            qel::basic_string defaultPrompt, uint64_t dialogId) override {
        // Type and id go into the line, the three texts into dialogs. Both are stored before the
        // hook runs, so onDialog can take the id from dialogs.back() while the report is still in
        // progress.
        events.push_back("dialog " + std::to_string(type) + " " + std::to_string(dialogId));
        dialogs.push_back(Dialog{type, Str(origin), Str(message), Str(defaultPrompt), dialogId});
        if (onDialog) {
            onDialog();
        }
    }
    void OnConsoleMessage(cef_log_severity_t level, qel::basic_string message,
                          qel::basic_string source, int32_t line) override {
        events.push_back("console " + std::to_string(level) + " " + Str(message) + " @" +
                         Str(source) + ":" + std::to_string(line));
    }
    void OnScrollOffsetChanged(vrx::scene::Vec2D offset) override {
        events.push_back("scroll-offset " + std::to_string(offset.x) + "," +
                         std::to_string(offset.y));
    }
    void OnScrollableSizeChanged(vrx::scene::Vec2D size) override {
        events.push_back("scrollable-size " + std::to_string(size.x) + "," +
                         std::to_string(size.y));
    }
    void OnImeCompositionRangeChanged(vrx::scene::Range range,
                                      qel::vector<CefRect> characterBounds) override {
        // The last number is how many character rectangles came along, so "ime-range 2-5 3" means
        // a range from 2 to 5 with three rectangles.
        events.push_back("ime-range " + std::to_string(range.from) + "-" +
                         std::to_string(range.to) + " " + std::to_string(characterBounds.size()));
        imeBounds.assign(characterBounds.begin(), characterBounds.end());
    }
    void OnImeStateChanged(int32_t inputType, qel::basic_string text) override {
        events.push_back("ime-state " + std::to_string(inputType) + " " + Str(text));
    }
    void OnImeCompositionCanceled() override { events.push_back("ime-canceled"); }
    void OnTextSelectionChanged(qel::basic_string text, int32_t offset,
                                vrx::scene::Range range) override {
        // The order is text, offset, then range, as in "selection abc 10 12-15". The text is not
        // quoted, so spaces in it run into the fields that follow.
        events.push_back("selection " + Str(text) + " " + std::to_string(offset) + " " +
                         std::to_string(range.from) + "-" + std::to_string(range.to));
    }
    void OnSelectionBoundsChanged(CefRect anchor, CefRect focus, bool anchorFirst) override {
        events.push_back("selection-bounds " + RectText(anchor) + " " + RectText(focus) + " " +
                         (anchorFirst ? "true" : "false"));
    }
    void OnPermissionsCleared() override { events.push_back("permissions-cleared"); }
    void OnResetCompleted() override { events.push_back("reset-completed"); }

    // Runs inside the dialog report (which holds the handler's dialog lock).
    std::function<void()> onDialog;

private:
    // Shared end of the three paint reports. The record and its line are stored before onPaint
    // runs, so the hook finds the current paint in paints.back(). For PET_VIEW the line looks like
    // "paint 0 {0,0,0,0} {0,0,800,600}", with the element first and the dirty rectangle second.
    void RecordPaint(const char* kind, const CefRect& element, cef_paint_element_type_t type,
                     const CefRect& dirty, const void* buffer, void* handle, uint64_t offset) {
        Paint p;
        p.kind = kind;
        p.element = element;
        p.type = type;
        p.dirty = dirty;
        p.buffer = buffer;
        p.handle = handle;
        p.popupOffset = offset;
        paints.push_back(p);
        events.push_back(std::string(kind) + " " + std::to_string(type) + " " + RectText(element) +
                         " " + RectText(dirty));
        if (onPaint) {
            onPaint();
        }
    }
};

}  // namespace testing
}  // namespace browser
}  // namespace vrx
