// Script values of the renderer process. The engine keeps its own small object model in place
// of a script engine: values, objects with attributed properties, arrays and functions bound to
// a handler. Every call belongs on the renderer's main thread. Objects, arrays and functions can
// only be created while a context is entered (inside the renderer callbacks that provide one, or
// between CefV8Context::Enter and Exit); outside one the Create functions answer an empty
// reference, as do GetValue and ExecuteFunction where they fail.
#pragma once

#include <vector>

#include "engine/include/cef_base.h"

class CefBrowser;
class CefFrame;
class CefV8Value;
class CefV8Exception;
class CefV8StackTrace;

typedef std::vector<CefRefPtr<CefV8Value>> CefV8ValueList;

class CefV8Handler : public virtual CefBaseRefCounted {
public:
    // A call of a function bound to this handler. Answer true when handled; retval (may stay
    // empty: undefined) and exception (non-empty: the call throws) are the call's outcome.
    virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                         const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                         CefString& exception) = 0;
};

class CefV8Accessor : public virtual CefBaseRefCounted {
public:
    virtual bool Get(const CefString& name, const CefRefPtr<CefV8Value> object,
                     CefRefPtr<CefV8Value>& retval, CefString& exception) = 0;
    virtual bool Set(const CefString& name, const CefRefPtr<CefV8Value> object,
                     const CefRefPtr<CefV8Value> value, CefString& exception) = 0;
};

class CefV8Interceptor : public virtual CefBaseRefCounted {
public:
    virtual bool Get(const CefString& name, const CefRefPtr<CefV8Value> object,
                     CefRefPtr<CefV8Value>& retval, CefString& exception) = 0;
    virtual bool Get(int index, const CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval,
                     CefString& exception) = 0;
    virtual bool Set(const CefString& name, const CefRefPtr<CefV8Value> object,
                     const CefRefPtr<CefV8Value> value, CefString& exception) = 0;
    virtual bool Set(int index, const CefRefPtr<CefV8Value> object,
                     const CefRefPtr<CefV8Value> value, CefString& exception) = 0;
};

class CefV8Exception : public virtual CefBaseRefCounted {
public:
    virtual CefString GetMessage() = 0;
    virtual CefString GetSourceLine() = 0;
    virtual CefString GetScriptResourceName() = 0;
    virtual int GetLineNumber() = 0;
    virtual int GetStartPosition() = 0;
    virtual int GetEndPosition() = 0;
    virtual int GetStartColumn() = 0;
    virtual int GetEndColumn() = 0;
};

class CefV8StackFrame : public virtual CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;
    virtual CefString GetScriptName() = 0;
    virtual CefString GetFunctionName() = 0;
    virtual int GetLineNumber() = 0;
    virtual int GetColumn() = 0;
};

class CefV8StackTrace : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefV8StackTrace> GetCurrent(int frame_limit);
    virtual bool IsValid() = 0;
    virtual int GetFrameCount() = 0;
    virtual CefRefPtr<CefV8StackFrame> GetFrame(int index) = 0;
};

// A script context: one per frame document. Contexts nest: Enter pushes, Exit pops.
class CefV8Context : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefV8Context> GetCurrentContext();
    static CefRefPtr<CefV8Context> GetEnteredContext();
    static bool InContext();

    virtual bool IsValid() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual CefRefPtr<CefFrame> GetFrame() = 0;
    virtual CefRefPtr<CefV8Value> GetGlobal() = 0;
    virtual bool Enter() = 0;
    virtual bool Exit() = 0;
    virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
    // Evaluates the engine's small expression language: a literal (number, "string", true,
    // false, null, undefined, [list], {}), a dotted path from the global object ("window." may
    // lead), or a call of such a path with literal arguments.
    virtual bool Eval(const CefString& code, const CefString& script_url, int start_line,
                      CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) = 0;
};

class CefBaseRefCountedUserData : public virtual CefBaseRefCounted {};

class CefV8Value : public virtual CefBaseRefCounted {
public:
    typedef cef_v8_accesscontrol_t AccessControl;
    typedef cef_v8_propertyattribute_t PropertyAttribute;

    static CefRefPtr<CefV8Value> CreateUndefined();
    static CefRefPtr<CefV8Value> CreateNull();
    static CefRefPtr<CefV8Value> CreateBool(bool value);
    static CefRefPtr<CefV8Value> CreateInt(int32 value);
    static CefRefPtr<CefV8Value> CreateUInt(uint32 value);
    static CefRefPtr<CefV8Value> CreateDouble(double value);
    static CefRefPtr<CefV8Value> CreateDate(const CefTime& date);
    static CefRefPtr<CefV8Value> CreateString(const CefString& value);
    static CefRefPtr<CefV8Value> CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                              CefRefPtr<CefV8Interceptor> interceptor);
    static CefRefPtr<CefV8Value> CreateArray(int length);
    static CefRefPtr<CefV8Value> CreateFunction(const CefString& name,
                                                CefRefPtr<CefV8Handler> handler);

    virtual bool IsValid() = 0;
    virtual bool IsUndefined() = 0;
    virtual bool IsNull() = 0;
    virtual bool IsBool() = 0;
    // A number that is integral and fits int32.
    virtual bool IsInt() = 0;
    // A number that is integral and fits uint32.
    virtual bool IsUInt() = 0;
    // Every number.
    virtual bool IsDouble() = 0;
    virtual bool IsDate() = 0;
    virtual bool IsString() = 0;
    // Objects, arrays and functions.
    virtual bool IsObject() = 0;
    virtual bool IsArray() = 0;
    virtual bool IsArrayBuffer() = 0;
    virtual bool IsFunction() = 0;
    virtual bool IsSame(CefRefPtr<CefV8Value> that) = 0;

    virtual bool GetBoolValue() = 0;
    virtual int32 GetIntValue() = 0;
    virtual uint32 GetUIntValue() = 0;
    virtual double GetDoubleValue() = 0;
    virtual CefTime GetDateValue() = 0;
    virtual CefString GetStringValue() = 0;

    virtual bool IsUserCreated() = 0;
    virtual bool HasException() = 0;
    virtual CefRefPtr<CefV8Exception> GetException() = 0;
    virtual bool ClearException() = 0;
    virtual bool WillRethrowExceptions() = 0;
    virtual bool SetRethrowExceptions(bool rethrow) = 0;

    virtual bool HasValue(const CefString& key) = 0;
    virtual bool HasValue(int index) = 0;
    // Fails (false) for a property with V8_PROPERTY_ATTRIBUTE_DONTDELETE.
    virtual bool DeleteValue(const CefString& key) = 0;
    virtual bool DeleteValue(int index) = 0;
    // A missing property reads as undefined; a throwing getter gives an empty reference and
    // leaves the exception on this object.
    virtual CefRefPtr<CefV8Value> GetValue(const CefString& key) = 0;
    virtual CefRefPtr<CefV8Value> GetValue(int index) = 0;
    // Fails (false) for a read-only property, a setter that throws, or a new property of an
    // object that takes none (see engine::testing::PreventExtensions).
    virtual bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                          PropertyAttribute attribute) = 0;
    virtual bool SetValue(int index, CefRefPtr<CefV8Value> value) = 0;
    // Defines an accessor property served by the object's CefV8Accessor.
    virtual bool SetValue(const CefString& key, AccessControl settings,
                          PropertyAttribute attribute) = 0;
    // Own enumerable property names, in insertion order.
    virtual bool GetKeys(std::vector<CefString>& keys) = 0;
    virtual bool SetUserData(CefRefPtr<CefBaseRefCounted> user_data) = 0;
    virtual CefRefPtr<CefBaseRefCounted> GetUserData() = 0;
    virtual int GetExternallyAllocatedMemory() = 0;
    virtual int AdjustExternallyAllocatedMemory(int change_in_bytes) = 0;
    virtual int GetArrayLength() = 0;
    virtual CefString GetFunctionName() = 0;
    virtual CefRefPtr<CefV8Handler> GetFunctionHandler() = 0;
    // Calls the function in the current context; an empty reference when it threw (the
    // exception stays on this function value) or no context is entered.
    virtual CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                  const CefV8ValueList& arguments) = 0;
    virtual CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                             CefRefPtr<CefV8Value> object,
                                                             const CefV8ValueList& arguments) = 0;
};

// Registers a script extension. Accepted (true) until the renderer's OnWebKitInitialized has
// returned; later registrations are refused (false) with an engine log line.
bool CefRegisterExtension(const CefString& extension_name, const CefString& javascript_code,
                          CefRefPtr<CefV8Handler> handler);
