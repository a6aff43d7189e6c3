#pragma once

// What a renderer's script handler needs from the renderer application: whether a page's call
// may go to the browser, the call itself, and ids for the page functions handed to the browser.

#include <cstdint>

#include "core/qel/string.h"
#include "engine/cef.h"

namespace vrx {
namespace browser {

class JavascriptExecuteListener {
public:
    virtual ~JavascriptExecuteListener() = default;
    // A page called a registered function; arguments holds one value dictionary per argument.
    virtual void OnJSFuncCalled(const qel::basic_string& name,
                                CefRefPtr<CefListValue> arguments) = 0;
    virtual int64_t GetNextCallbackId() = 0;
    // Asked before a call's arguments are converted, so that a refused call costs nothing and
    // leaves no callback behind. Logs why a call is refused.
    virtual bool AcceptsJSFuncCall(const qel::basic_string& name) = 0;
};

}  // namespace browser
}  // namespace vrx
