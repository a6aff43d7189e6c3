/*
 * Moves calls and values between a page's script context and the dictionaries that travel in
 * process messages. A page call enters at Execute, which checks the name against names_, asks the
 * listener, reads the arguments into PageValue trees and only then writes them out as
 * dictionaries. Page functions among them go into callbacks_ under ids from the listener;
 * ExecuteCallback later finds them by id and runs them with arguments converted back by ToV8.
 * Registration works on the page's own objects and so enters the context first. ReleaseContext
 * must run when the context goes away, as callbacks_ and context_ hold references into it.
 */
#include "renderer/javascript_handler.h"

#include <string>

#include "browser/host/cef_text.h"
#include "core/log/log.h"

namespace vrx {
namespace browser {

namespace {

const char kChannel[] = "VRX_Browser";

// Keys of a value dictionary: true becomes type "bool" with value true. EmitInto and ToV8 must
// agree on the keys and on the type names.
const char kType[] = "type";
const char kValue[] = "value";

bool Same(const qel::basic_string& a, const char* b) {
    return a == qel::basic_string(b);
}

// An array's length as the page sees it: the engine answers it as an int.
uint32_t ArrayLength(CefRefPtr<CefV8Value> array) {
    // A length of 2^32-1 arrives as the int -1, and the cast restores 4294967295, which
    // ReadPageValue then refuses as over budget.
    return static_cast<uint32_t>(array->GetArrayLength());
}

}  // namespace

// ---- V8ContextScope --------------------------------------------------------------------------

V8ContextScope::V8ContextScope(CefRefPtr<CefV8Context> context) : context_(context) {
    // Any current context will do, even one other than context_; nothing is entered, so the
    // destructor has nothing to exit.
    if (CefV8Context::InContext()) {
        usable_ = true;
        return;
    }
    // A null context or a failed Enter leaves both flags false, which callers can see through
    // Usable().
    entered_ = context_ && context_->Enter();
    usable_ = entered_;
}

V8ContextScope::~V8ContextScope() {
    // Exits only what this object entered, so that a context entered by an outer caller stays
    // current.
    if (entered_)
        context_->Exit();
}

// ---- Page values -----------------------------------------------------------------------------

// A page value read once, within the bounds, before anything is converted: every property the
// conversion needs is read exactly one time, so a getter cannot hand the conversion something
// other than what was measured.
struct JavascriptHandler::PageValue {
    // kOther is the default and covers whatever has no dictionary form; EmitInto writes nothing
    // for it.
    enum Kind { kOther, kNull, kBool, kDouble, kString, kFunction, kArray };
    Kind kind = kOther;
    bool boolean = false;
    double number = 0;
    CefString text;
    CefRefPtr<CefV8Value> function;
    qel::vector<PageValue> elements;
};

// ---- JavascriptHandler -----------------------------------------------------------------------

JavascriptHandler::JavascriptHandler(CefRefPtr<CefV8Context> context,
                                     JavascriptExecuteListener* listener)
    : context_(context), listener_(listener) {}

JavascriptHandler::~JavascriptHandler() {
    callbacks_.clear();
    context_ = nullptr;
}

// Walks the path one component at a time. For "a..b" it takes "a", skips the empty part at index 2
// and takes "b" below "a"; an empty scope gives the global object itself.
CefRefPtr<CefV8Value> JavascriptHandler::GetOrCreateScope(const qel::basic_string& scope) {
    CefRefPtr<CefV8Value> current = context_ ? context_->GetGlobal() : nullptr;
    if (!current)
        return nullptr;
    uint64_t start = 0;
    // start may equal the size, as it does after a trailing dot; the next step sets it to size + 1
    // and ends the loop.
    while (start <= scope.size()) {
        uint64_t dot = start;
        while (dot < scope.size() && scope[dot] != '.')
            ++dot;
        // Empty components (a leading, doubled or trailing dot) name nothing.
        if (dot > start) {
            qel::basic_string component(scope.data() + start, dot - start);
            CefString key = ToCef(component);
            // The path is the page's to shape: a getter may throw or give nothing.
            CefRefPtr<CefV8Value> next = current->GetValue(key);
            if (!next)
                current->ClearException();
            // A value that is not an object, such as a number the page stored under this name, is
            // replaced by a new scope object.
            if (!next || !next->IsObject()) {
                CefRefPtr<CefV8Value> created = CefV8Value::CreateObject(nullptr, nullptr);
                if (!created ||
                    !current->SetValue(key, created,
                                       static_cast<cef_v8_propertyattribute_t>(kScopeAttributes))) {
                    current->ClearException();
                    VRX_LOG(ERROR, kChannel, "failed to create scope '%s'", component.c_str());
                    return nullptr;
                }
                // Reads the property back instead of trusting the object just set, because a
                // setter of the page may have stored something else or nothing.
                next = current->GetValue(key);
                if (!next || !next->IsObject()) {
                    current->ClearException();
                    VRX_LOG(ERROR, kChannel, "failed to create scope '%s'", component.c_str());
                    return nullptr;
                }
            }
            current = next;
        }
        start = dot + 1;
    }
    return current;
}

void JavascriptHandler::RegisterFunction(const qel::basic_string& scope,
                                         const qel::basic_string& name, int attributes) {
    // Script objects can only be created and changed while a context is current, so this comes
    // before the scope lookup.
    V8ContextScope entered(context_);
    CefRefPtr<CefV8Value> object = GetOrCreateScope(scope);
    if (!object)
        return;
    // Passing this handler makes calls of the function arrive in Execute, and the function keeps
    // the handler alive as long as the page holds it.
    CefRefPtr<CefV8Value> function = CefV8Value::CreateFunction(ToCef(name), this);
    if (function)
        object->SetValue(ToCef(name), function,
                         static_cast<cef_v8_propertyattribute_t>(attributes));
    // Only the bare name is kept, without its scope, so functions of the same name in two scopes
    // look alike to Execute. An unreachable scope returns earlier and adds no name.
    names_.push_back(name);
}

void JavascriptHandler::RegisterVariable(const qel::basic_string& scope,
                                         const qel::basic_string& name,
                                         CefRefPtr<CefDictionaryValue> value, int attributes) {
    V8ContextScope entered(context_);
    CefRefPtr<CefV8Value> object = GetOrCreateScope(scope);
    if (!object)
        return;
    // The conversion may create an array, which needs the context entered above.
    object->SetValue(ToCef(name), DictionaryToV8Value(value),
                     static_cast<cef_v8_propertyattribute_t>(attributes));
}

void JavascriptHandler::RegisterExtension(const qel::basic_string& extensionName,
                                          const qel::basic_string& code) {
    // Native functions declared in the code also arrive in Execute, but nothing is added to names_
    // here; a call goes through only if its name was registered as a function.
    CefRegisterExtension(ToCef(extensionName), ToCef(code), this);
}

void JavascriptHandler::UnregisterFunction(const qel::basic_string& scope,
                                           const qel::basic_string& name) {
    V8ContextScope entered(context_);
    // The bridge's own scroll-size script depends on this function, so a request to remove it is
    // ignored.
    if (Same(scope, kScrollSizeScope) && Same(name, kScrollSizeFunction))
        return;
    CefRefPtr<CefV8Value> object = GetOrCreateScope(scope);
    // Removes the page's property only; names_ keeps the name until ResetRegistrations.
    if (object && !object->DeleteValue(ToCef(name))) {
        VRX_LOG(WARNING, kChannel,
                "[JavascriptHandler] UnregisterFunction failed to delete function.");
    }
}

void JavascriptHandler::UnregisterVariable(const qel::basic_string& scope,
                                           const qel::basic_string& name) {
    V8ContextScope entered(context_);
    CefRefPtr<CefV8Value> object = GetOrCreateScope(scope);
    if (object && !object->DeleteValue(ToCef(name))) {
        VRX_LOG(WARNING, kChannel,
                "[JavascriptHandler] UnregisterVariable failed to delete variable.");
    }
}

// Returns false only for a name that was never registered. Refused and dropped calls return true
// without setting a result or an exception, so the page gets undefined and runs on.
bool JavascriptHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                                const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                                CefString& exception) {
    const qel::basic_string called = ToUtf8UpToNul(name);
    bool known = false;
    for (const qel::basic_string& n : names_) {
        if (n == called) {
            known = true;
            break;
        }
    }
    if (!known)
        return false;
    // The listener may release this handler's context while it handles the call.
    CefRefPtr<JavascriptHandler> keep(this);
    // The listener is asked before any argument is touched, since reading an array can run getters
    // of the page.
    if (!listener_ || !listener_->AcceptsJSFuncCall(called))
        return true;
    CefRefPtr<CefListValue> list = ArgumentsToList(arguments);
    if (!list) {
        VRX_LOG(ERROR, kChannel,
                "[JavascriptHandler] call of '%s' dropped: its arguments nest deeper than %d or "
                "hold more than %llu values.",
                called.c_str(), kMaxValueDepth, static_cast<unsigned long long>(kMaxCallValues));
        return true;
    }
    listener_->OnJSFuncCalled(called, list);
    return true;
}

// Copies one value, and an array's elements recursively, into out. On false, out may be partly
// filled and the caller must discard the whole tree. The depth bound also ends arrays that contain
// themselves: for a = [a] the recursion stops at depth 65.
bool JavascriptHandler::ReadPageValue(CefRefPtr<CefV8Value> value, int depth, uint64_t* budget,
                                      PageValue* out) {
    if (depth > kMaxValueDepth || *budget == 0)
        return false;
    // Each value costs one, the array as well as its elements: with 65536 left, [1, 2] leaves
    // 65533.
    --*budget;
    if (!value) {
        out->kind = PageValue::kOther;  // a read that threw or gave nothing
    } else if (value->IsNull()) {
        out->kind = PageValue::kNull;
    } else if (value->IsBool()) {
        out->kind = PageValue::kBool;
        out->boolean = value->GetBoolValue();
    } else if (value->IsDouble()) {
        out->kind = PageValue::kDouble;
        out->number = value->GetDoubleValue();
    } else if (value->IsString()) {
        out->kind = PageValue::kString;
        out->text = value->GetStringValue();
    } else if (value->IsFunction()) {
        // Has to come before the final else, where a function would be taken for a plain object
        // and lose its callback.
        out->kind = PageValue::kFunction;
        out->function = value;
    } else if (value->IsArray()) {
        out->kind = PageValue::kArray;
        // Read once and used for the check, the resize and the loop, so a getter that changes the
        // array meanwhile cannot move the bounds.
        uint32_t length = ArrayLength(value);
        // Measured before a single element is read: a sparse array may claim 2^32-1 of them.
        if (length > *budget)
            return false;
        out->elements.resize(length);
        for (uint32_t i = 0; i < length; ++i) {
            // The cast to int cannot overflow, as the length is already within the budget of at
            // most 65535.
            CefRefPtr<CefV8Value> element = value->GetValue(static_cast<int>(i));
            if (!element)
                value->ClearException();
            if (!ReadPageValue(element, depth + 1, budget, &out->elements[i]))
                return false;
        }
    } else {
        out->kind = PageValue::kOther;  // undefined, a plain object, a date
    }
    return true;
}

// Has no way to fail and needs no bounds of its own, because the tree was measured by
// ReadPageValue. It writes into the caller's dictionary, so d must be the stored one and not a
// copy.
void JavascriptHandler::EmitInto(PageValue* value, CefRefPtr<CefDictionaryValue> d) {
    switch (value->kind) {
        case PageValue::kNull:
            d->SetString(kType, "null");
            break;
        case PageValue::kBool:
            d->SetString(kType, "bool");
            d->SetBool(kValue, value->boolean);
            break;
        case PageValue::kDouble:
            d->SetString(kType, "double");
            d->SetDouble(kValue, value->number);
            break;
        case PageValue::kString:
            d->SetString(kType, "string");
            d->SetString(kValue, value->text);
            break;
        case PageValue::kFunction: {
            int64_t id = listener_ ? listener_->GetNextCallbackId() : 0;
            // The function is stored under the id before the message is sent, so it can be found
            // when the browser answers.
            AddCallback(id, value->function);
            d->SetString(kType, "function");
            d->SetInt(kValue, static_cast<int>(static_cast<uint32_t>(id)));
            break;
        }
        case PageValue::kArray: {
            d->SetString(kType, "array");
            // Filled in place through live references: setting a finished list would copy it.
            d->SetList(kValue, CefListValue::Create());
            CefRefPtr<CefListValue> list = d->GetList(kValue);
            // Sized first so that each index exists when its dictionary is set.
            list->SetSize(static_cast<size_t>(value->elements.size()));
            for (uint64_t i = 0; i < value->elements.size(); ++i) {
                list->SetDictionary(static_cast<size_t>(i), CefDictionaryValue::Create());
                EmitInto(&value->elements[i], list->GetDictionary(static_cast<size_t>(i)));
            }
            break;
        }
        // Leaves the dictionary without a type, which ToV8 turns into undefined.
        case PageValue::kOther:
            break;
    }
}

// Works in two passes: all arguments are read before the first is written. If the last one is over
// the bounds, no callback ids have been used for the earlier ones.
CefRefPtr<CefListValue> JavascriptHandler::ArgumentsToList(const CefV8ValueList& arguments) {
    // Shared by all arguments. With two arrays of 40000 numbers, the first leaves 25535; the
    // second takes one for itself and is refused, as 40000 is more than 25534.
    uint64_t budget = kMaxCallValues;
    qel::vector<PageValue> read;
    read.resize(arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (!ReadPageValue(arguments[i], 1, &budget, &read[i]))
            return nullptr;
    }
    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetSize(arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i) {
        list->SetDictionary(i, CefDictionaryValue::Create());
        EmitInto(&read[i], list->GetDictionary(i));
    }
    return list;
}

CefRefPtr<CefDictionaryValue> JavascriptHandler::V8ValueToDictionary(CefRefPtr<CefV8Value> value) {
    uint64_t budget = kMaxCallValues;
    PageValue read;
    if (!ReadPageValue(value, 1, &budget, &read)) {
        VRX_LOG(ERROR, kChannel,
                "[JavascriptHandler] value nests deeper than %d or holds more than %llu values; "
                "passed as null.",
                kMaxValueDepth, static_cast<unsigned long long>(kMaxCallValues));
        // Has the same form as a value of kind kOther, so the receiver needs no special case.
        return CefDictionaryValue::Create();
    }
    CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
    EmitInto(&read, d);
    return d;
}

CefRefPtr<CefV8Value> JavascriptHandler::DictionaryToV8Value(
    CefRefPtr<CefDictionaryValue> dictionary) {
    return ToV8(dictionary, 1);
}

// The reverse of EmitInto. A null dictionary, an unknown type or a depth past kMaxValueDepth gives
// undefined instead of an error, so an array or argument list keeps its length and positions.
CefRefPtr<CefV8Value> JavascriptHandler::ToV8(CefRefPtr<CefDictionaryValue> dictionary, int depth) {
    if (!dictionary || depth > kMaxValueDepth)
        return CefV8Value::CreateUndefined();
    const qel::basic_string type = ToUtf8UpToNul(dictionary->GetString(kType));
    if (Same(type, "null"))
        return CefV8Value::CreateNull();
    if (Same(type, "bool"))
        return CefV8Value::CreateBool(dictionary->GetBool(kValue));
    if (Same(type, "double"))
        return CefV8Value::CreateDouble(dictionary->GetDouble(kValue));
    if (Same(type, "string"))
        return CefV8Value::CreateString(dictionary->GetString(kValue));
    if (Same(type, "array")) {
        // A stored copy drops an empty list, so a missing one is the empty array.
        CefRefPtr<CefListValue> list = dictionary->GetList(kValue);
        size_t size = list ? list->GetSize() : 0;
        CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(static_cast<int>(size));
        if (!array)
            return CefV8Value::CreateUndefined();
        for (size_t i = 0; i < size; ++i) {
            // An entry that is not a dictionary comes back as null and ends up as an undefined
            // element.
            CefRefPtr<CefV8Value> element = ToV8(list->GetDictionary(i), depth + 1);
            array->SetValue(static_cast<int>(i), element);
        }
        return array;
    }
    if (Same(type, "function")) {
        VRX_LOG(ERROR, kChannel, "passing a function to javascript function is not supported.");
        return CefV8Value::CreateUndefined();
    }
    return CefV8Value::CreateUndefined();
}

void JavascriptHandler::AddCallback(int64_t id, CefRefPtr<CefV8Value> function) {
    // Grows by half, and by at least one so that an empty or one-element vector grows at all: from
    // 4 to 6, from 6 to 9.
    if (callbacks_.size() == callbacks_.capacity()) {
        uint64_t grow = callbacks_.capacity() / 2;
        callbacks_.reserve(callbacks_.capacity() + (grow > 0 ? grow : 1));
    }
    callbacks_.push_back(JSCallbackEntry{id, function});
}

// The result tells whether the id is known, not whether the function ran. The entry stays in
// callbacks_ afterwards and can be run again until RemoveCallback.
bool JavascriptHandler::ExecuteCallback(int64_t id, CefRefPtr<CefListValue> arguments) {
    CefRefPtr<CefV8Value> function;
    for (const JSCallbackEntry& e : callbacks_) {
        if (e.callbackId == id) {
            function = e.function;
            break;
        }
    }
    if (!function)
        return false;
    // The id was found but its context is gone, so the call counts as dealt with and is dropped.
    if (!context_ || !context_->IsValid())
        return true;
    // The page function may reset, release or re-register through this handler while it runs:
    // it works on its own references.
    CefRefPtr<JavascriptHandler> keep(this);
    CefRefPtr<CefV8Context> context = context_;
    V8ContextScope entered(context);
    if (!entered.Usable())
        return true;
    CefV8ValueList argv;
    // A missing list means a call without arguments.
    size_t count = arguments ? arguments->GetSize() : 0;
    argv.reserve(count);
    for (size_t i = 0; i < count; ++i)
        argv.push_back(DictionaryToV8Value(arguments->GetDictionary(i)));
    // With a null object the function sees the global object as this. Its return value is not
    // used.
    function->ExecuteFunction(nullptr, argv);
    return true;
}

bool JavascriptHandler::RemoveCallback(int64_t id) {
    for (uint64_t i = 0; i < callbacks_.size(); ++i) {
        if (callbacks_[i].callbackId == id) {
            // Erasing shifts the later entries, so the loop must not go on with this index;
            // returning at once avoids that.
            callbacks_.erase(callbacks_.begin() + i);
            return true;
        }
    }
    return false;
}

// Keeps context_, so new functions can be registered in the same page right after. Objects already
// placed in the page are not removed.
void JavascriptHandler::ResetRegistrations() {
    callbacks_.clear();
    qel::vector<qel::basic_string> kept;
    for (const qel::basic_string& n : names_) {
        if (Same(n, kScrollSizeFunction))
            kept.push_back(n);
    }
    names_.swap(kept);
}

// Afterwards registrations find no global object and do nothing, and ExecuteCallback returns false
// because no id is left. names_ stays as it is.
void JavascriptHandler::ReleaseContext() {
    callbacks_.clear();
    context_ = nullptr;
}

}  // namespace browser
}  // namespace vrx
