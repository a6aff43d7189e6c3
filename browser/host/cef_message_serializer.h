#pragma once

// The codec of the process messages exchanged between the browser process and its renderer
// processes, for both directions. JavaScript values travel as dictionaries of the form
// {"type": "null" | "bool" | "double" | "string" | "array" | "function", "value": ...}.

#include <cstdint>

#include "browser/host/browser_values.h"
#include "core/qel/string.h"
#include "core/qel/vector.h"
#include "engine/cef.h"

namespace vrx {
namespace browser {

class CefMessageSerializer {
public:
    // Receiver of the messages a renderer sends to the browser process.
    class IBrowserDelegate {
    public:
        virtual ~IBrowserDelegate() = default;
        virtual void OnRegisteredFunctionCalled(const qel::basic_string& functionName,
                                                const qel::vector<JSVariable>& arguments) = 0;
        // level is a LogLevel value, as the renderer sent it.
        virtual void OnDiagMsg(int32_t level, const qel::basic_string& text) = 0;
        virtual void OnWlCleared() = 0;
        virtual void OnResetCompleted() = 0;
    };

    // Receiver of the messages the browser process sends to a renderer.
    class IRendererDelegate {
    public:
        virtual ~IRendererDelegate() = default;
        virtual void RegJSFunc(const qel::basic_string& scope, const qel::basic_string& name,
                               bool persist) = 0;
        // value is the variable's dictionary form, handed on unconverted.
        virtual void RegJSVar(const qel::basic_string& scope, const qel::basic_string& name,
                              bool persist, CefRefPtr<CefDictionaryValue> value) = 0;
        virtual void RegJSExt(const qel::basic_string& extensionName, const qel::basic_string& code,
                              bool persist) = 0;
        // arguments is the list of the arguments' dictionary forms, handed on unconverted.
        virtual void ExecuteJSCallback(uint64_t callbackId, CefRefPtr<CefListValue> arguments) = 0;
        virtual void CleanupJSCallback(uint64_t callbackId) = 0;
        virtual void AddWlEntry(const qel::basic_string& entry, int32_t permFlags,
                                bool isRegex) = 0;
        virtual void CleanWl() = 0;
        virtual void Reset() = 0;
    };

    // Deepest nesting of JavaScript values that is converted or accepted in a message: a scalar
    // is depth 1, an array one more than its deepest element. Messages from another process are
    // refused beyond it, so that a faulty peer cannot exhaust the stack; the builders send an
    // array whose elements would lie beyond it as null, so that what they build is received.
    static constexpr int kMaxJSValueDepth = 64;

    // Browser mode: receives renderer-to-browser messages.
    explicit CefMessageSerializer(IBrowserDelegate* receiver);
    // Renderer mode: receives browser-to-renderer messages.
    explicit CefMessageSerializer(IRendererDelegate* receiver);

    CefMessageSerializer(const CefMessageSerializer&) = delete;
    CefMessageSerializer& operator=(const CefMessageSerializer&) = delete;

    bool IsBrowserMode() const { return mode_ == 1; }

    // Browser to renderer.
    static CefRefPtr<CefProcessMessage> CreateRegJSFuncMessage(const qel::basic_string& scope,
                                                               const qel::basic_string& name,
                                                               bool persist);
    static CefRefPtr<CefProcessMessage> CreateRegJSVarMessage(const qel::basic_string& scope,
                                                              const qel::basic_string& name,
                                                              bool persist,
                                                              const JSVariable& value);
    static CefRefPtr<CefProcessMessage> CreateExecuteJSCallbackMessage(
        uint64_t callbackId, const qel::vector<JSVariable>& arguments);
    static CefRefPtr<CefProcessMessage> CreateCleanupJSCallbackMessage(uint64_t callbackId);
    static CefRefPtr<CefProcessMessage> CreateAddWlEntryMessage(const qel::basic_string& entry,
                                                                int32_t permFlags, bool isRegex);
    static CefRefPtr<CefProcessMessage> CreateCleanWlMessage();
    static CefRefPtr<CefProcessMessage> CreateResetMessage();

    // Renderer to browser.
    static CefRefPtr<CefProcessMessage> CreateOnJSFuncCalledMessage(
        const qel::basic_string& functionName, CefRefPtr<CefListValue> arguments);
    static CefRefPtr<CefProcessMessage> CreateOnDiagMsgMessage(int32_t level, const char* text);
    static CefRefPtr<CefProcessMessage> CreateOnWlClearedMessage();
    static CefRefPtr<CefProcessMessage> CreateOnResetCompletedMessage();

    // Checks the name and the arguments and calls the receiver once; a message this mode does
    // not list, or whose arguments are missing, mistyped or nested too deeply, is logged and
    // dropped.
    void HandleMessage(CefRefPtr<CefProcessMessage> message);

    // Values nested deeper than kMaxJSValueDepth are converted as null (and logged).
    static CefRefPtr<CefDictionaryValue> JSVariableToDictionary(const JSVariable& value);
    static JSVariable DictionaryToJSVariable(CefRefPtr<CefDictionaryValue> dictionary);

private:
    void HandleBrowserMessage(const qel::basic_string& name, CefRefPtr<CefListValue> args);
    void HandleRendererMessage(const qel::basic_string& name, CefRefPtr<CefListValue> args);

    int32_t mode_;
    IRendererDelegate* rendererReceiver_;
    IBrowserDelegate* browserReceiver_;
};

}  // namespace browser
}  // namespace vrx
