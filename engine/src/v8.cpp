// The renderer's script-value model: contexts, values, objects with attributed properties,
// arrays, functions bound to handlers, and a small literal and call language.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "engine/src/internal.h"

namespace engine_impl {

// Models script values and contexts in plain C++ and evaluates a small language of literals,
// dotted paths and calls. Contexts are entered on a per-thread stack, and objects, arrays and
// functions can be created or called just while that stack is not empty. Eval enters its context,
// resolves a path from the global object or parses literals, runs a handler if the text is a call,
// then leaves again. Throughout, a null value signals failure or a thrown exception, while a
// missing property reads as an undefined value. The describer turns values back into text for
// callbacks.
class V8ValueImpl;

// Carries just a message. The source line, resource name and positions are answered as empty or
// zero, so an error cannot be located through them.
class V8ExceptionImpl : public CefV8Exception {
public:
    explicit V8ExceptionImpl(const CefString& message) : message_(message) {}
    CefString GetMessage() override { return message_; }
    CefString GetSourceLine() override { return CefString(); }
    CefString GetScriptResourceName() override { return CefString(); }
    int GetLineNumber() override { return 0; }
    int GetStartPosition() override { return 0; }
    int GetEndPosition() override { return 0; }
    int GetStartColumn() override { return 0; }
    int GetEndColumn() override { return 0; }

private:
    CefString message_;
    IMPLEMENT_REFCOUNTING(V8ExceptionImpl);
};

// Ties a browser and a frame to one global object. Invalidation is final, since nothing sets
// valid_ back to true.
class V8ContextImpl : public CefV8Context {
public:
    V8ContextImpl(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
    bool IsValid() override { return valid_; }
    CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
    CefRefPtr<CefFrame> GetFrame() override { return frame_; }
    // Callers of the interface lose the global once the context is invalid; global() below still
    // returns the emptied object for use inside the engine.
    CefRefPtr<CefV8Value> GetGlobal() override { return valid_ ? global_ : nullptr; }
    bool Enter() override;
    bool Exit() override;
    bool IsSame(CefRefPtr<CefV8Context> that) override { return that.get() == this; }
    bool Eval(const CefString& code, const CefString& script_url, int start_line,
              CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) override;

    void Invalidate();
    CefRefPtr<CefV8Value> global() { return global_; }

private:
    bool valid_ = true;
    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<CefFrame> frame_;
    CefRefPtr<CefV8Value> global_;
    IMPLEMENT_REFCOUNTING(V8ContextImpl);
};

namespace {
// Each thread has its own stack, so a context entered on one thread is not current on another. The
// entries hold references and keep an entered context alive until its Exit.
thread_local std::vector<CefRefPtr<V8ContextImpl>> g_contextStack;

std::vector<CefRefPtr<V8ContextImpl>>& Stack() {
    return g_contextStack;
}

bool HaveContext() {
    return !g_contextStack.empty();
}
}  // namespace

// One class serves all kinds of value, and kind_ decides which fields mean anything. Asking for
// the wrong kind gives zero, false or an empty string rather than an error, while property access
// on a non-object is refused.
class V8ValueImpl : public CefV8Value {
public:
    // Numbers have a single kind; whether one counts as an integer is worked out from the stored
    // double.
    enum Kind { kUndefined, kNull, kBool, kNumber, kDate, kString, kObject, kArray, kFunction };
    // One named property. Its value is null when the property is answered by the accessor or set
    // up to throw, so readers must check those two cases before using it.
    struct Prop {
        CefString name;
        CefRefPtr<CefV8Value> value;
        int attr = 0;
        bool accessor = false;
        CefString throwMessage;  // a getter that throws (tests)
    };

    explicit V8ValueImpl(Kind k) : kind_(k) {}

    Kind kind_;
    bool b_ = false;
    double num_ = 0;
    CefString str_;
    CefTime date_;
    // A vector keeps the order of insertion, which GetKeys reports; lookup is a linear scan.
    std::vector<Prop> props_;
    // The stored front part of an array. Its size does not exceed length_, which SetValue and
    // V8SetArrayLength both take care to keep true.
    std::vector<CefRefPtr<CefV8Value>> elements_;
    // An array's length, which may run past the stored elements: the rest are holes (sparse).
    uint32_t length_ = 0;
    std::map<uint32_t, CefString> throwingElements_;  // element getters that throw (tests)
    // One accessor serves all accessor properties of the object and tells them apart by the key it
    // is given. It is set at creation.
    CefRefPtr<CefV8Accessor> accessor_;
    CefRefPtr<CefV8Interceptor> interceptor_;
    bool extensible_ = true;
    CefString fnName_;
    CefRefPtr<CefV8Handler> handler_;
    // The last exception raised through this value. A successful read or write leaves it in place;
    // ClearException and the start of an ExecuteFunction call remove it.
    CefRefPtr<CefV8Exception> exception_;
    bool rethrow_ = false;
    CefRefPtr<CefBaseRefCounted> userData_;
    int extMem_ = 0;
    bool userCreated_ = true;
    // A context's global object: its "window" is the object itself. It is answered, not stored,
    // so that the global does not hold itself.
    bool isGlobal_ = false;

    bool IsObjectKind() const { return kind_ == kObject || kind_ == kArray || kind_ == kFunction; }
    // The pointer goes into props_, so it is no longer usable after a property is added or erased.
    Prop* Find(const CefString& key) {
        for (auto& p : props_) {
            if (p.name == key)
                return &p;
        }
        return nullptr;
    }
    // Drops every property and element (breaks reference cycles when a context goes).
    void ClearGraph() {
        // The lists are swapped out before the recursion, which is what ends it on a cycle. If a
        // holds b and b holds a, clearing a empties a, goes to b, empties b, meets a again and
        // finds nothing left to visit. The local lists keep the children alive meanwhile.
        std::vector<Prop> props;
        props.swap(props_);
        std::vector<CefRefPtr<CefV8Value>> elements;
        elements.swap(elements_);
        for (auto& p : props) {
            V8ValueImpl* v = dynamic_cast<V8ValueImpl*>(p.value.get());
            if (v && v != this && v->IsObjectKind())
                v->ClearGraph();
        }
        for (auto& e : elements) {
            V8ValueImpl* v = dynamic_cast<V8ValueImpl*>(e.get());
            if (v && v != this && v->IsObjectKind())
                v->ClearGraph();
        }
    }

    bool IsValid() override { return true; }
    bool IsUndefined() override { return kind_ == kUndefined; }
    bool IsNull() override { return kind_ == kNull; }
    bool IsBool() override { return kind_ == kBool; }
    // The number tests overlap: 3 is int, uint and double, -1 is int and double, and 2.5 is double
    // alone.
    bool IsInt() override {
        return kind_ == kNumber && std::floor(num_) == num_ && num_ >= -2147483648.0 &&
               num_ <= 2147483647.0;
    }
    bool IsUInt() override {
        return kind_ == kNumber && std::floor(num_) == num_ && num_ >= 0 && num_ <= 4294967295.0;
    }
    bool IsDouble() override { return kind_ == kNumber; }
    bool IsDate() override { return kind_ == kDate; }
    bool IsString() override { return kind_ == kString; }
    bool IsObject() override { return IsObjectKind(); }
    bool IsArray() override { return kind_ == kArray; }
    bool IsArrayBuffer() override { return false; }
    bool IsFunction() override { return kind_ == kFunction; }
    // Objects, arrays and functions are the same just by identity; undefined, null, booleans,
    // numbers and strings compare by content. Two separate strings "a" match, two separate empty
    // arrays do not, and neither do two separate dates, which fall to the default case.
    bool IsSame(CefRefPtr<CefV8Value> that) override {
        if (!that)
            return false;
        if (that.get() == this)
            return true;
        V8ValueImpl* o = dynamic_cast<V8ValueImpl*>(that.get());
        if (!o || IsObjectKind() || o->kind_ != kind_)
            return false;
        switch (kind_) {
            case kUndefined:
            case kNull:
                return true;
            case kBool:
                return b_ == o->b_;
            case kNumber:
                return num_ == o->num_;
            case kString:
                return str_ == o->str_;
            default:
                return false;
        }
    }
    bool GetBoolValue() override { return kind_ == kBool ? b_ : false; }
    int32 GetIntValue() override { return static_cast<int32>(Wrap32()); }
    uint32 GetUIntValue() override { return Wrap32(); }
    double GetDoubleValue() override { return kind_ == kNumber ? num_ : 0.0; }
    CefTime GetDateValue() override { return kind_ == kDate ? date_ : CefTime(); }
    CefString GetStringValue() override { return kind_ == kString ? str_ : CefString(); }
    bool IsUserCreated() override { return userCreated_; }
    bool HasException() override { return exception_.get() != nullptr; }
    CefRefPtr<CefV8Exception> GetException() override { return exception_; }
    bool ClearException() override {
        exception_ = nullptr;
        return true;
    }
    bool WillRethrowExceptions() override { return rethrow_; }
    bool SetRethrowExceptions(bool rethrow) override {
        rethrow_ = rethrow;
        return true;
    }
    bool IsWindowOfGlobal(const CefString& key) const { return isGlobal_ && key == "window"; }
    bool HasValue(const CefString& key) override {
        // The global reports "window" although no property is stored under that name.
        return IsObjectKind() && (Find(key) != nullptr || IsWindowOfGlobal(key));
    }
    // Holes past the stored elements answer false: with 2 elements and a length of 10, index 1
    // exists and index 5 does not.
    bool HasValue(int index) override {
        return kind_ == kArray && index >= 0 && static_cast<size_t>(index) < elements_.size() &&
               static_cast<uint32_t>(index) < length_;
    }
    // Deleting a name that is not there succeeds; false is kept for non-objects, the global's
    // "window" and properties marked as not deletable.
    bool DeleteValue(const CefString& key) override {
        if (!IsObjectKind() || IsWindowOfGlobal(key))
            return false;
        for (size_t i = 0; i < props_.size(); ++i) {
            if (props_[i].name == key) {
                if (props_[i].attr & V8_PROPERTY_ATTRIBUTE_DONTDELETE)
                    return false;
                props_.erase(props_.begin() + static_cast<long>(i));
                return true;
            }
        }
        return true;
    }
    bool DeleteValue(int index) override {
        if (kind_ != kArray || index < 0)
            return false;
        // The slot is overwritten rather than erased, so later elements keep their indices and the
        // length stays the same.
        if (static_cast<size_t>(index) < elements_.size())
            elements_[index] = new V8ValueImpl(kUndefined);
        return true;
    }
    // A missing name gives an undefined value; null means a non-object or a getter that threw,
    // with the reason in exception_. A string key reaches named properties and an array's length,
    // while elements go through the index overload.
    CefRefPtr<CefV8Value> GetValue(const CefString& key) override {
        if (!IsObjectKind())
            return nullptr;
        if (IsWindowOfGlobal(key))
            return this;
        Prop* p = Find(key);
        if (!p) {
            if (kind_ == kArray && key == "length")
                return CreateDoubleValue(static_cast<double>(length_));
            return new V8ValueImpl(kUndefined);
        }
        // The throwing case is tested first because such a property has no value to return.
        if (!p->throwMessage.empty()) {
            exception_ = new V8ExceptionImpl(p->throwMessage);
            return nullptr;
        }
        if (p->accessor) {
            if (!accessor_)
                return new V8ValueImpl(kUndefined);
            CefRefPtr<CefV8Value> retval;
            CefString exception;
            // The accessor may add properties and so move the storage behind p, which is why p is
            // not used after this call. A non-empty exception string outweighs any value returned.
            accessor_->Get(key, this, retval, exception);
            if (!exception.empty()) {
                exception_ = new V8ExceptionImpl(exception);
                return nullptr;
            }
            return retval ? retval : CefRefPtr<CefV8Value>(new V8ValueImpl(kUndefined));
        }
        return p->value;
    }
    CefRefPtr<CefV8Value> GetValue(int index) override {
        if (kind_ != kArray || index < 0)
            return nullptr;
        // Throwing indices are looked up before the range check, so index 7 can throw even in an
        // array of length 3.
        auto t = throwingElements_.find(static_cast<uint32_t>(index));
        if (t != throwingElements_.end()) {
            exception_ = new V8ExceptionImpl(t->second);
            return nullptr;
        }
        if (static_cast<size_t>(index) >= elements_.size() ||
            static_cast<uint32_t>(index) >= length_)
            return new V8ValueImpl(kUndefined);
        return elements_[index];
    }
    // Writes a property or adds it. The attribute replaces the old one on a plain property, but
    // plays no part when the accessor takes the write.
    bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                  PropertyAttribute attribute) override {
        if (!IsObjectKind() || !value || IsWindowOfGlobal(key))
            return false;
        Prop* p = Find(key);
        if (p) {
            // Read-only is checked first, so neither a throwing property nor the accessor is
            // reached on a refused write.
            if (p->attr & V8_PROPERTY_ATTRIBUTE_READONLY)
                return false;
            if (!p->throwMessage.empty()) {
                exception_ = new V8ExceptionImpl(p->throwMessage);
                return false;
            }
            // The setter decides the outcome: the write counts as done unless it fills in the
            // exception string. As in GetValue, p is not touched after the callback.
            if (p->accessor && accessor_) {
                CefString exception;
                accessor_->Set(key, this, value, exception);
                if (!exception.empty()) {
                    exception_ = new V8ExceptionImpl(exception);
                    return false;
                }
                return true;
            }
            p->value = value;
            p->attr = attribute;
            return true;
        }
        // A non-extensible object refuses new names but still allows writes to the ones it has.
        if (!extensible_)
            return false;
        Prop np;
        np.name = key;
        np.value = value;
        np.attr = attribute;
        props_.push_back(np);
        return true;
    }
    bool SetValue(int index, CefRefPtr<CefV8Value> value) override {
        if (kind_ != kArray || index < 0 || !value)
            return false;
        // Writing past the stored part fills the gap with undefined values. With 2 elements,
        // setting index 4 adds slots 2, 3 and 4, then stores into slot 4.
        if (static_cast<size_t>(index) >= elements_.size()) {
            if (!extensible_)
                return false;
            while (elements_.size() <= static_cast<size_t>(index))
                elements_.push_back(new V8ValueImpl(kUndefined));
        }
        elements_[index] = value;
        // The maximum keeps a longer sparse length: setting index 4 in an array of length 100
        // leaves 100, while in one of length 2 it gives 5.
        length_ = std::max(length_, static_cast<uint32_t>(index) + 1);
        return true;
    }
    // Declares a property that the object's accessor will answer, so it fails on an object created
    // without one.
    bool SetValue(const CefString& key, AccessControl settings,
                  PropertyAttribute attribute) override {
        if (!IsObjectKind() || !accessor_ || IsWindowOfGlobal(key))
            return false;
        Prop* p = Find(key);
        if (p) {
            if (p->attr & V8_PROPERTY_ATTRIBUTE_READONLY)
                return false;
            // Turning a plain property into an accessor property drops the stored value, and later
            // reads go to the accessor.
            p->accessor = true;
            p->value = nullptr;
            p->attr = attribute;
            return true;
        }
        if (!extensible_)
            return false;
        Prop np;
        np.name = key;
        np.accessor = true;
        np.attr = attribute;
        props_.push_back(np);
        return true;
    }
    // An array lists its stored indices first, as decimal strings, then its named properties in
    // insertion order. Holes, the implied length, the global's "window" and properties marked as
    // not enumerable are left out.
    bool GetKeys(std::vector<CefString>& keys) override {
        keys.clear();
        if (!IsObjectKind())
            return false;
        if (kind_ == kArray) {
            for (size_t i = 0; i < elements_.size() && i < length_; ++i)
                keys.push_back(std::to_string(i));
        }
        for (const auto& p : props_) {
            if (!(p.attr & V8_PROPERTY_ATTRIBUTE_DONTENUM))
                keys.push_back(p.name);
        }
        return true;
    }
    bool SetUserData(CefRefPtr<CefBaseRefCounted> user_data) override {
        if (!IsObjectKind())
            return false;
        userData_ = user_data;
        return true;
    }
    CefRefPtr<CefBaseRefCounted> GetUserData() override { return userData_; }
    int GetExternallyAllocatedMemory() override { return extMem_; }
    int AdjustExternallyAllocatedMemory(int change_in_bytes) override {
        extMem_ += change_in_bytes;
        return extMem_;
    }
    // The length as the engine's int: lengths from 2^31 on come out negative.
    int GetArrayLength() override { return kind_ == kArray ? static_cast<int>(length_) : 0; }
    CefString GetFunctionName() override { return kind_ == kFunction ? fnName_ : CefString(); }
    CefRefPtr<CefV8Handler> GetFunctionHandler() override { return handler_; }
    // Returns null when the call cannot be made or the handler throws; a handler that declines or
    // sets no result gives undefined. Callers tell a throw from other failures by HasException.
    CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                          const CefV8ValueList& arguments) override {
        if (kind_ != kFunction)
            return nullptr;
        if (!HaveContext()) {
            Log(LOGSEVERITY_ERROR, "ExecuteFunction called outside of a script context");
            return nullptr;
        }
        // Clearing here makes HasException after the call speak of this call and not of an earlier
        // one.
        exception_ = nullptr;
        CefRefPtr<CefV8Value> receiver = object;
        // Without a receiver the function sees the global of the innermost entered context. The
        // check above guarantees that the stack is not empty.
        if (!receiver)
            receiver = Stack().back()->global();
        if (!handler_)
            return new V8ValueImpl(kUndefined);
        CefRefPtr<CefV8Value> retval;
        CefString exception;
        // The local reference holds the handler for as long as its code is running.
        CefRefPtr<CefV8Handler> handler = handler_;
        bool handled = handler->Execute(fnName_, receiver, arguments, retval, exception);
        if (!exception.empty()) {
            exception_ = new V8ExceptionImpl(exception);
            return nullptr;
        }
        if (!handled || !retval)
            return new V8ValueImpl(kUndefined);
        return retval;
    }
    CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                     CefRefPtr<CefV8Value> object,
                                                     const CefV8ValueList& arguments) override {
        // An invalid context refuses Enter, and the call is then given up before anything has been
        // pushed that would need undoing.
        if (!context || !context->Enter())
            return nullptr;
        // The result is kept in a local so that the context can be left on success and on failure
        // alike.
        CefRefPtr<CefV8Value> r = ExecuteFunction(object, arguments);
        context->Exit();
        return r;
    }

    // The number truncated and taken modulo 2^32, as the script's own integer conversion does;
    // a plain cast of a number past the integer range would be undefined.
    uint32 Wrap32() const {
        // Infinities and NaN become 0, as do values that are not numbers.
        if (kind_ != kNumber || !std::isfinite(num_))
            return 0;
        // fmod keeps the sign of its input, hence the correction for negatives. 4294967297.5
        // truncates and wraps to 1; -1 becomes 4294967295, which GetIntValue casts back to -1.
        double m = std::fmod(std::trunc(num_), 4294967296.0);
        if (m < 0)
            m += 4294967296.0;
        return static_cast<uint32>(m);
    }

    static CefRefPtr<CefV8Value> CreateDoubleValue(double d) {
        CefRefPtr<V8ValueImpl> v = new V8ValueImpl(kNumber);
        v->num_ = d;
        return v.get();
    }

private:
    IMPLEMENT_REFCOUNTING(V8ValueImpl);
};

V8ContextImpl::V8ContextImpl(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
    : browser_(browser), frame_(frame) {
    // The flag stands in for a stored "window" property, which would be a reference from the
    // global to itself.
    V8ValueImpl* global = new V8ValueImpl(V8ValueImpl::kObject);
    global->isGlobal_ = true;
    global_ = global;
}

// A successful Enter has to be paired with an Exit. The same context may be entered more than
// once, each time adding a stack entry.
bool V8ContextImpl::Enter() {
    if (!valid_)
        return false;
    Stack().push_back(this);
    return true;
}

bool V8ContextImpl::Exit() {
    auto& s = Stack();
    // Just the innermost context can be left, so entries come off in the reverse order of entry;
    // an Exit out of turn changes nothing. Validity is not checked, so a context invalidated while
    // entered can still be left.
    if (s.empty() || s.back().get() != this)
        return false;
    s.pop_back();
    return true;
}

// Marks the context unusable first, then empties the object graph under the global. Reference
// counting alone would not free objects that hold each other.
void V8ContextImpl::Invalidate() {
    valid_ = false;
    V8ValueImpl* g = dynamic_cast<V8ValueImpl*>(global_.get());
    if (g)
        g->ClearGraph();
}

CefRefPtr<CefV8Context> NewV8Context(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
    return new V8ContextImpl(browser, frame);
}

void InvalidateV8Context(CefRefPtr<CefV8Context> context) {
    // A null reference or another implementation of the interface casts to null and is ignored.
    V8ContextImpl* c = dynamic_cast<V8ContextImpl*>(context.get());
    if (c)
        c->Invalidate();
}

// Unlike GetGlobal this also answers for an invalidated context, whose global is then an emptied
// object.
CefRefPtr<CefV8Value> V8GlobalOf(CefRefPtr<CefV8Context> context) {
    V8ContextImpl* c = dynamic_cast<V8ContextImpl*>(context.get());
    return c ? c->global() : nullptr;
}

// Has an effect on adding names and array slots; existing properties can still be changed or
// deleted.
void V8PreventExtensions(CefRefPtr<CefV8Value> object) {
    V8ValueImpl* v = dynamic_cast<V8ValueImpl*>(object.get());
    if (v)
        v->extensible_ = false;
}

// Makes reading a name, or an array index given in digits, throw the message. An empty message is
// replaced by a default, because an empty string in a property means that it does not throw.
bool V8DefineThrowingProperty(CefRefPtr<CefV8Value> object, const CefString& key,
                              const CefString& message) {
    V8ValueImpl* v = dynamic_cast<V8ValueImpl*>(object.get());
    if (!v || !v->IsObjectKind())
        return false;
    std::string k = key.ToString();
    // At most ten digits are accepted, which covers the 32-bit index range and keeps stoull from
    // overflowing. A longer run of digits is taken as an ordinary name.
    if (v->kind_ == V8ValueImpl::kArray && !k.empty() && k.size() <= 10 &&
        k.find_first_not_of("0123456789") == std::string::npos) {
        // An element getter: reading that index throws.
        unsigned long long index = std::stoull(k);
        // The largest array index is 4294967294, one below the largest length.
        if (index >= 0xFFFFFFFFull)
            return false;
        v->throwingElements_[static_cast<uint32_t>(index)] =
            message.empty() ? CefString("getter threw") : message;
        return true;
    }
    V8ValueImpl::Prop* p = v->Find(key);
    if (!p) {
        // A new entry is added directly, without regard to extensible_; the pointer is taken after
        // the push because the vector may have moved.
        v->props_.push_back(V8ValueImpl::Prop());
        p = &v->props_.back();
        p->name = key;
    }
    // The old value is released, since a read stops at the message before it would get to it.
    p->throwMessage = message.empty() ? CefString("getter threw") : message;
    p->value = nullptr;
    return true;
}

// Growing changes just the number: a length of 1000000 on a 2-element array still stores 2
// elements, and reading index 500 gives undefined.
bool V8SetArrayLength(CefRefPtr<CefV8Value> array, uint32_t length) {
    V8ValueImpl* v = dynamic_cast<V8ValueImpl*>(array.get());
    if (!v || v->kind_ != V8ValueImpl::kArray)
        return false;
    // Holes take no storage; a shorter length drops the elements past it.
    if (length < v->elements_.size())
        v->elements_.resize(length);
    v->length_ = length;
    return true;
}

// -1 stands for "no such property" or a foreign value, which keeps it apart from 0, a property
// without attributes.
int V8PropertyAttributes(CefRefPtr<CefV8Value> object, const CefString& key) {
    V8ValueImpl* v = dynamic_cast<V8ValueImpl*>(object.get());
    if (!v)
        return -1;
    V8ValueImpl::Prop* p = v->Find(key);
    return p ? p->attr : -1;
}

// ---- Literals --------------------------------------------------------------------------------

namespace {

// The handler behind a function literal. A call with 1 and "a" passes its number and the text 1,
// "a" to the sink, and the script receives undefined because no result is set.
class PageCallbackHandler : public CefV8Handler {
public:
    PageCallbackHandler(int number, std::function<void(int, const std::string&)> sink)
        : number_(number), sink_(std::move(sink)) {}
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                 const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                 CefString& exception) override {
        std::string text;
        for (size_t i = 0; i < arguments.size(); ++i) {
            if (i)
                text += ", ";
            text += DescribeV8(arguments[i]);
        }
        // The sink may be empty, as it is for functions written inside evaluated code; the call
        // then does nothing.
        if (sink_)
            sink_(number_, text);
        return true;
    }

private:
    int number_;
    std::function<void(int, const std::string&)> sink_;
    IMPLEMENT_REFCOUNTING(PageCallbackHandler);
};

// A recursive descent parser over one text, with pos marking the next unread character. A null
// from Value or String means failure, and the reason is then in error.
struct LiteralParser {
    // Held by reference, so the text has to outlive the parser.
    const std::string& s;
    size_t pos = 0;
    std::function<void(int, const std::string&)> sink;
    // Function literals are numbered from 1 in the order they are met within this text.
    int callbacks = 0;
    std::string error;

    explicit LiteralParser(const std::string& text) : s(text) {}

    void Skip() {
        while (pos < s.size() &&
               (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r' || s[pos] == '\n'))
            ++pos;
    }
    // Takes the word just when it ends there: "true" matches in "true, 1" but not in "trueish",
    // and pos stays put on a mismatch.
    bool Word(const char* w) {
        size_t n = strlen(w);
        if (s.compare(pos, n, w) != 0)
            return false;
        size_t end = pos + n;
        if (end < s.size() && (isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_'))
            return false;
        pos = end;
        return true;
    }
    // The first error is kept, as the innermost one names the actual spot. Returning null lets
    // callers fail in one statement.
    CefRefPtr<CefV8Value> Fail(const std::string& e) {
        if (error.empty())
            error = e;
        return nullptr;
    }
    CefRefPtr<CefV8Value> Value(int depth) {
        // Bounds the recursion so that a long run of opening brackets cannot exhaust the stack.
        // The outermost value has depth 0.
        if (depth > 32)
            return Fail("nesting too deep");
        Skip();
        if (pos >= s.size())
            return Fail("value expected");
        char c = s[pos];
        if (c == '"' || c == '\'')
            return String(c);
        if (c == '[') {
            ++pos;
            std::vector<CefRefPtr<CefV8Value>> items;
            Skip();
            if (pos < s.size() && s[pos] == ']') {
                ++pos;
            } else {
                while (true) {
                    // After a comma another value is required, so "[1,]" fails at the closing
                    // bracket.
                    CefRefPtr<CefV8Value> v = Value(depth + 1);
                    if (!v)
                        return nullptr;
                    items.push_back(v);
                    Skip();
                    if (pos < s.size() && s[pos] == ',') {
                        ++pos;
                        continue;
                    }
                    if (pos < s.size() && s[pos] == ']') {
                        ++pos;
                        break;
                    }
                    return Fail("',' or ']' expected");
                }
            }
            // The array is made once its items are known, with a slot for each, so the writes
            // below hit existing elements.
            CefRefPtr<CefV8Value> a = CefV8Value::CreateArray(static_cast<int>(items.size()));
            if (!a)
                return Fail("no script context");
            for (size_t i = 0; i < items.size(); ++i)
                a->SetValue(static_cast<int>(i), items[i]);
            return a;
        }
        if (c == '{') {
            ++pos;
            // This yields null outside an entered context, which is how text with an object in it
            // fails there while plain numbers and strings still parse.
            CefRefPtr<CefV8Value> o = CefV8Value::CreateObject(nullptr, nullptr);
            if (!o)
                return Fail("no script context");
            Skip();
            if (pos < s.size() && s[pos] == '}') {
                ++pos;
                return o;
            }
            while (true) {
                Skip();
                std::string key;
                if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'')) {
                    CefRefPtr<CefV8Value> k = String(s[pos]);
                    if (!k)
                        return nullptr;
                    key = k->GetStringValue().ToString();
                } else {
                    // Unquoted keys are runs of ASCII letters, digits and underscores in the
                    // default locale; a key with other characters has to be quoted.
                    while (pos < s.size() &&
                           (isalnum(static_cast<unsigned char>(s[pos])) || s[pos] == '_'))
                        key.push_back(s[pos++]);
                }
                if (key.empty())
                    return Fail("property name expected");
                Skip();
                if (pos >= s.size() || s[pos] != ':')
                    return Fail("':' expected");
                ++pos;
                CefRefPtr<CefV8Value> v = Value(depth + 1);
                if (!v)
                    return nullptr;
                // A repeated key overwrites the earlier value in its place: {a: 1, b: 2, a: 3}
                // ends up with a as 3, listed before b.
                o->SetValue(key, v, V8_PROPERTY_ATTRIBUTE_NONE);
                Skip();
                if (pos < s.size() && s[pos] == ',') {
                    ++pos;
                    continue;
                }
                if (pos < s.size() && s[pos] == '}') {
                    ++pos;
                    return o;
                }
                return Fail("',' or '}' expected");
            }
        }
        if (Word("true"))
            return CefV8Value::CreateBool(true);
        if (Word("false"))
            return CefV8Value::CreateBool(false);
        if (Word("null"))
            return CefV8Value::CreateNull();
        if (Word("undefined"))
            return CefV8Value::CreateUndefined();
        if (Word("function")) {
            // "function" alone or "function () {}" with an empty body.
            size_t save = pos;
            Skip();
            if (s.compare(pos, 1, "(") == 0) {
                // The parameters and body are skipped unread up to the first '}'.
                size_t close = s.find('}', pos);
                if (close == std::string::npos)
                    return Fail("'}' expected");
                pos = close + 1;
            } else {
                // Without a parenthesis the whitespace just skipped is given back, and the word
                // alone is the whole literal.
                pos = save;
            }
            int number = ++callbacks;
            CefRefPtr<CefV8Value> f = CefV8Value::CreateFunction(
                "callback" + std::to_string(number), new PageCallbackHandler(number, sink));
            if (!f)
                return Fail("no script context");
            return f;
        }
        if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9')) {
            const char* start = s.c_str() + pos;
            char* end = nullptr;
            // strtod reads up to the first character that cannot belong to the number and reports
            // where it stopped: for "1e3,2" it gives 1000 and pos moves to the comma. A lone "-"
            // consumes nothing and is an error.
            double d = strtod(start, &end);
            if (end == start)
                return Fail("number expected");
            pos += static_cast<size_t>(end - start);
            return CefV8Value::CreateDouble(d);
        }
        // Shows at most ten characters of the offending text.
        return Fail("unknown value at '" + s.substr(pos, 10) + "'");
    }
    // Expects pos on the opening quote and leaves it after the closing one. The other kind of
    // quote is ordinary text inside.
    CefRefPtr<CefV8Value> String(char quote) {
        ++pos;
        std::string out;
        while (pos < s.size() && s[pos] != quote) {
            char c = s[pos++];
            if (c == '\\' && pos < s.size()) {
                char e = s[pos++];
                switch (e) {
                    case 'n':
                        out.push_back('\n');
                        break;
                    case 't':
                        out.push_back('\t');
                        break;
                    case '0':
                        out.push_back('\0');
                        break;
                    case 'u': {
                        // Four characters have to remain, or the escape is cut short by the end of
                        // the text.
                        if (pos + 4 > s.size())
                            return Fail("bad \\u escape");
                        uint32_t cp =
                            static_cast<uint32_t>(strtoul(s.substr(pos, 4).c_str(), nullptr, 16));
                        pos += 4;
                        std::u16string u(1, static_cast<char16_t>(cp));
                        out += Utf16ToUtf8(u);
                        break;
                    }
                    default:
                        // An unlisted escape stands for the character itself, which covers quotes
                        // and the backslash.
                        out.push_back(e);
                        break;
                }
            } else {
                out.push_back(c);
            }
        }
        if (pos >= s.size())
            return Fail("unterminated string");
        ++pos;
        // The length is passed explicitly because a \0 escape puts a zero byte inside the text.
        return CefV8Value::CreateString(CefString(out.data(), out.size()));
    }
};

// Escapes quotes, backslashes and newlines and copies other characters unchanged: a"b becomes
// "a\"b" with the outer quotes included.
std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

// Parses a comma-separated list such as 1, "a", [2]. Blank text is a valid empty list. On failure
// out keeps the values read before the error, so callers must look at the result first.
bool ParseV8Literals(const std::string& text, std::vector<CefRefPtr<CefV8Value>>& out,
                     std::function<void(int, const std::string&)> on_callback, std::string& error) {
    LiteralParser p(text);
    p.sink = std::move(on_callback);
    out.clear();
    p.Skip();
    if (p.pos >= text.size())
        return true;
    while (true) {
        CefRefPtr<CefV8Value> v = p.Value(0);
        if (!v) {
            error = p.error;
            return false;
        }
        out.push_back(v);
        p.Skip();
        if (p.pos >= text.size())
            return true;
        if (text[p.pos] != ',') {
            error = "',' expected";
            return false;
        }
        // Going round again after a comma demands a value, so "1," fails with "value expected".
        ++p.pos;
    }
}

namespace {
// Deeper than any literal can nest.
const size_t kMaxDescribeDepth = 32;

// Refuses an object that is already open, or one nested below 32 open ones. A true result obliges
// the caller to pop the entry when done, so an object that appears twice side by side is written
// out twice.
bool Open(CefRefPtr<CefV8Value> value, std::vector<CefV8Value*>& open) {
    if (open.size() >= kMaxDescribeDepth ||
        std::find(open.begin(), open.end(), value.get()) != open.end())
        return false;
    open.push_back(value.get());
    return true;
}

// `open` holds the objects being described around this one: one met again holds itself.
std::string Describe(CefRefPtr<CefV8Value> value, std::vector<CefV8Value*>& open) {
    // A getter that throws also lands here, since GetValue then returns null.
    if (!value)
        return "<empty>";
    if (value->IsUndefined())
        return "undefined";
    if (value->IsNull())
        return "null";
    if (value->IsBool())
        return value->GetBoolValue() ? "true" : "false";
    if (value->IsDouble()) {
        double d = value->GetDoubleValue();
        // Whole numbers print in full, and the bound keeps the cast in range. Others use six
        // significant digits: 2.5 prints as 2.5 and 1234567.5 as 1.23457e+06. NaN and infinities
        // fail the test and go to the second form.
        if (std::floor(d) == d && std::fabs(d) < 1e15)
            return std::to_string(static_cast<int64_t>(d));
        return Format("%g", d);
    }
    if (value->IsString())
        return Quote(value->GetStringValue().ToString());
    // Functions and arrays also answer true to IsObject, so they are tested before it.
    if (value->IsFunction())
        return "function " + value->GetFunctionName().ToString();
    if (value->IsArray()) {
        if (!Open(value, open))
            return "[...]";
        std::string out = "[";
        // The length and not the stored part drives the loop, so holes are printed as undefined.
        for (int i = 0; i < value->GetArrayLength(); ++i) {
            if (i)
                out += ", ";
            out += Describe(value->GetValue(i), open);
        }
        open.pop_back();
        return out + "]";
    }
    if (value->IsObject()) {
        if (!Open(value, open))
            return "{...}";
        std::vector<CefString> keys;
        // Names come from GetKeys, so properties marked as not enumerable do not show in the text.
        value->GetKeys(keys);
        std::string out = "{";
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i)
                out += ", ";
            out += keys[i].ToString() + ": " + Describe(value->GetValue(keys[i]), open);
        }
        open.pop_back();
        return out + "}";
    }
    return "?";
}
}  // namespace

std::string DescribeV8(CefRefPtr<CefV8Value> value) {
    std::vector<CefV8Value*> open;
    return Describe(value, open);
}

// Walks a dotted path from the global and reports the object holding the last name. For
// "window.a.b" the result is the value of b, parent is a and last is "b". For "window" alone the
// two outputs are left as they were.
CefRefPtr<CefV8Value> ResolveV8Path(CefRefPtr<CefV8Value> global, const std::string& raw,
                                    CefRefPtr<CefV8Value>* parent, std::string* last) {
    std::string path = Trim(raw);
    if (path == "window")
        return global;
    if (path.compare(0, 7, "window.") == 0)
        path = path.substr(7);
    CefRefPtr<CefV8Value> cur = global;
    size_t start = 0;
    while (cur) {
        size_t dot = path.find('.', start);
        std::string part =
            path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // The outputs are updated before the lookup, so a caller still learns where a missing last
        // name belongs.
        if (parent)
            *parent = cur;
        if (last)
            *last = part;
        // A step through something that is not an object ends in null, whereas a missing last name
        // gives undefined: with no a defined, "a" is undefined and "a.b" is null.
        if (!cur->IsObject())
            return nullptr;
        CefRefPtr<CefV8Value> next = cur->GetValue(part);
        if (dot == std::string::npos)
            return next;
        cur = next;
        start = dot + 1;
    }
    return nullptr;
}

// Handles three forms: a call on a path, a path alone and a single literal. On failure retval is
// null and exception is set, except for an invalid context, which returns false with both
// untouched.
bool V8ContextImpl::Eval(const CefString& code, const CefString& script_url, int start_line,
                         CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) {
    if (!valid_)
        return false;
    // Object, array and function literals and the call itself need an entered context. The
    // branches below set ok instead of returning, so that the matching Exit at the end is reached.
    bool entered = Enter();
    std::string text = Trim(code.ToString());
    bool ok = true;
    std::string error;
    size_t paren = text.find('(');
    // Text starting with a letter or underscore is a path unless it is one of the literal words.
    bool isPath = !text.empty() &&
                  (isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_') &&
                  text != "true" && text != "false" && text != "null" && text != "undefined" &&
                  text.compare(0, 8, "function") != 0;
    if (isPath && paren != std::string::npos && !text.empty() && text.back() == ')') {
        CefRefPtr<CefV8Value> fn = ResolveV8Path(global_, text.substr(0, paren), nullptr, nullptr);
        std::vector<CefRefPtr<CefV8Value>> args;
        if (!fn || !fn->IsFunction()) {
            ok = false;
            // The literals between the parentheses become the arguments: in "f(1, 2)" the opening
            // one is at 1 and the size is 7, so 4 characters from position 2 are taken. The final
            // ')' comes after the '(', so the count cannot go below zero.
            error = "TypeError: " + Trim(text.substr(0, paren)) + " is not a function";
        } else if (!ParseV8Literals(text.substr(paren + 1, text.size() - paren - 2), args, nullptr,
                                    error)) {
            ok = false;
            error = "SyntaxError: " + error;
        } else {
            // With a null receiver the function gets the global of this context, which was entered
            // above.
            retval = fn->ExecuteFunction(nullptr, args);
            if (!retval) {
                ok = false;
                // ExecuteFunction also returns null without an exception, so HasException is asked
                // before the message is fetched.
                error = fn->HasException() ? fn->GetException()->GetMessage().ToString()
                                           : std::string("call failed");
            }
        }
    } else if (isPath) {
        retval = ResolveV8Path(global_, text, nullptr, nullptr);
        if (!retval) {
            ok = false;
            error = "ReferenceError: " + text + " is not defined";
        }
    } else {
        std::vector<CefRefPtr<CefV8Value>> values;
        // Blank text and lists such as "1, 2" parse without an error but do not give exactly one
        // value; the empty error string tells them apart from real syntax errors.
        if (!ParseV8Literals(text, values, nullptr, error) || values.size() != 1) {
            ok = false;
            if (error.empty())
                error = "one value expected";
            error = "SyntaxError: " + error;
        } else {
            retval = values[0];
        }
    }
    if (!ok) {
        retval = nullptr;
        exception = new V8ExceptionImpl(error);
    }
    // Leaves the context after the result is settled, keeping the stack as the caller had it.
    if (entered)
        Exit();
    return ok;
}

}  // namespace engine_impl

using engine_impl::HaveContext;
using engine_impl::V8ValueImpl;

// The innermost entered context of the calling thread, or null when none is entered.
CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
    if (!HaveContext())
        return nullptr;
    return engine_impl::Stack().back().get();
}
CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
    return GetCurrentContext();
}
bool CefV8Context::InContext() {
    return HaveContext();
}

CefRefPtr<CefV8StackTrace> CefV8StackTrace::GetCurrent(int frame_limit) {
    return nullptr;
}

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
    return new V8ValueImpl(V8ValueImpl::kUndefined);
}
CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
    return new V8ValueImpl(V8ValueImpl::kNull);
}
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
    CefRefPtr<V8ValueImpl> v = new V8ValueImpl(V8ValueImpl::kBool);
    v->b_ = value;
    return v.get();
}
// A double holds any 32-bit integer exactly, so signed, unsigned and floating values share one
// representation.
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32 value) {
    return V8ValueImpl::CreateDoubleValue(value);
}
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32 value) {
    return V8ValueImpl::CreateDoubleValue(value);
}
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
    return V8ValueImpl::CreateDoubleValue(value);
}
CefRefPtr<CefV8Value> CefV8Value::CreateDate(const CefTime& date) {
    CefRefPtr<V8ValueImpl> v = new V8ValueImpl(V8ValueImpl::kDate);
    v->date_ = date;
    return v.get();
}
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
    CefRefPtr<V8ValueImpl> v = new V8ValueImpl(V8ValueImpl::kString);
    v->str_ = value;
    return v.get();
}
// Needs an entered context, unlike the simple values above. The accessor may be null; the object
// then refuses accessor properties.
CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                               CefRefPtr<CefV8Interceptor> interceptor) {
    if (!HaveContext()) {
        engine_impl::Log(LOGSEVERITY_ERROR, "CreateObject called outside of a script context");
        return nullptr;
    }
    CefRefPtr<V8ValueImpl> v = new V8ValueImpl(V8ValueImpl::kObject);
    v->accessor_ = accessor;
    v->interceptor_ = interceptor;
    return v.get();
}
CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
    if (!HaveContext()) {
        engine_impl::Log(LOGSEVERITY_ERROR, "CreateArray called outside of a script context");
        return nullptr;
    }
    CefRefPtr<V8ValueImpl> v = new V8ValueImpl(V8ValueImpl::kArray);
    // The slots are filled at once, so a new array has no holes and indices below length are
    // stored elements.
    for (int i = 0; i < length; ++i)
        v->elements_.push_back(CreateUndefined());
    // A negative length gives an empty array: the loop does not run and the maximum yields 0.
    v->length_ = static_cast<uint32_t>(std::max(0, length));
    return v.get();
}
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name,
                                                 CefRefPtr<CefV8Handler> handler) {
    if (!HaveContext()) {
        engine_impl::Log(LOGSEVERITY_ERROR, "CreateFunction called outside of a script context");
        return nullptr;
    }
    // Refused without a log entry, so a null result does not by itself mean that no context was
    // entered.
    if (!handler)
        return nullptr;
    CefRefPtr<V8ValueImpl> v = new V8ValueImpl(V8ValueImpl::kFunction);
    v->fnName_ = name;
    v->handler_ = handler;
    return v.get();
}
