#pragma once

// The per-context half of the renderer bridge: script objects along dotted scope paths under the
// page's global object, the functions and variables the browser registers, the page's calls of
// those functions, the conversion of values between the page and the process messages, and the
// page functions kept under callback ids until the browser runs or forgets them.

#include <cstdint>

#include "core/qel/string.h"
#include "core/qel/vector.h"
#include "engine/cef.h"
#include "renderer/javascript_execute_listener.h"

namespace vrx {
namespace browser {

// The page function the bridge's own scroll-size script calls with the scrollable size: the
// render process handler registers it in every context and lets it past the whitelist, and the
// script handler keeps it through unregistrations and resets.
inline constexpr char kScrollSizeScope[] = "scene";
inline constexpr char kScrollSizeFunction[] = "onScrollableSizeChange";

// Enters a context for its scope when no context is current, and exits it at the end exactly
// when it entered.
class V8ContextScope {
public:
    explicit V8ContextScope(CefRefPtr<CefV8Context> context);
    ~V8ContextScope();
    V8ContextScope(const V8ContextScope&) = delete;
    V8ContextScope& operator=(const V8ContextScope&) = delete;

    // A context is current: this one, entered here, or one that was current already.
    bool Usable() const { return usable_; }

private:
    CefRefPtr<CefV8Context> context_;
    bool entered_ = false;
    bool usable_ = false;
};

struct JSCallbackEntry {
    int64_t callbackId;
    CefRefPtr<CefV8Value> function;
};

class JavascriptHandler : public CefV8Handler {
public:
    // Attributes of the scope objects created on the way to a registration.
    static constexpr int kScopeAttributes = V8_PROPERTY_ATTRIBUTE_DONTENUM;
    // Bounds of the values a page hands over in one call (all arguments together): nesting as
    // the process messages accept it, and a number of values that a message can carry without
    // exhausting memory. A call past them is refused before anything is converted.
    static constexpr int kMaxValueDepth = 64;
    static constexpr uint64_t kMaxCallValues = 65536;

    JavascriptHandler(CefRefPtr<CefV8Context> context, JavascriptExecuteListener* listener);
    ~JavascriptHandler() override;

    // The object at the dotted path from the global object, created where missing (not
    // enumerable); empty when it cannot be had.
    CefRefPtr<CefV8Value> GetOrCreateScope(const qel::basic_string& scope);

    void RegisterFunction(const qel::basic_string& scope, const qel::basic_string& name,
                          int attributes);
    void RegisterVariable(const qel::basic_string& scope, const qel::basic_string& name,
                          CefRefPtr<CefDictionaryValue> value, int attributes);
    void RegisterExtension(const qel::basic_string& extensionName, const qel::basic_string& code);
    void UnregisterFunction(const qel::basic_string& scope, const qel::basic_string& name);
    void UnregisterVariable(const qel::basic_string& scope, const qel::basic_string& name);

    // CefV8Handler: a page called a function defined here.
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                 const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                 CefString& exception) override;

    // One value dictionary per argument; empty when the arguments are past the bounds (nothing
    // is converted then and no callback is kept).
    CefRefPtr<CefListValue> ArgumentsToList(const CefV8ValueList& arguments);
    // One value; past the bounds, the empty dictionary (read as null).
    CefRefPtr<CefDictionaryValue> V8ValueToDictionary(CefRefPtr<CefV8Value> value);
    // Needs a current context for arrays.
    CefRefPtr<CefV8Value> DictionaryToV8Value(CefRefPtr<CefDictionaryValue> dictionary);

    void AddCallback(int64_t id, CefRefPtr<CefV8Value> function);
    // Runs the page function kept under the id with the arguments; false when none is kept.
    bool ExecuteCallback(int64_t id, CefRefPtr<CefListValue> arguments);
    bool RemoveCallback(int64_t id);
    // Forgets the callbacks and every function name but "onScrollableSizeChange".
    void ResetRegistrations();
    // The context is gone: its callbacks and the context reference are dropped, so that
    // nothing the page made is kept alive by this handler.
    void ReleaseContext();

    const qel::vector<qel::basic_string>& Names() const { return names_; }
    uint64_t CallbackCount() const { return callbacks_.size(); }
    CefRefPtr<CefV8Context> Context() const { return context_; }

private:
    struct PageValue;
    bool ReadPageValue(CefRefPtr<CefV8Value> value, int depth, uint64_t* budget, PageValue* out);
    // Writes the value's dictionary form into d, handing out callback ids on the way.
    void EmitInto(PageValue* value, CefRefPtr<CefDictionaryValue> d);
    CefRefPtr<CefV8Value> ToV8(CefRefPtr<CefDictionaryValue> dictionary, int depth);

    qel::vector<JSCallbackEntry> callbacks_;
    CefRefPtr<CefV8Context> context_;
    JavascriptExecuteListener* listener_;
    qel::vector<qel::basic_string> names_;

    IMPLEMENT_REFCOUNTING(JavascriptHandler);
};

}  // namespace browser
}  // namespace vrx
