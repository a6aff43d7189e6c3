/*
 * Builds and reads the CEF process messages that the browser and its renderers exchange. The
 * static Create functions put each argument in a fixed slot with a fixed type; on the other side
 * HandleMessage picks the table for the serializer's mode, checks those slots and calls the
 * delegate. JavaScript values go out through ToDictionary and come back through FromDictionary,
 * both recursive and bounded by kMaxJSValueDepth. Incoming values first pass CheckJSDictionary or
 * CheckJSList, which count depth the same way, so a value built here is not refused for its
 * nesting. The serializer's only state is its mode and receiver pointer.
 */
#include "browser/host/cef_message_serializer.h"

#include <initializer_list>
#include <string>

#include "browser/host/cef_text.h"
#include "core/log/log.h"

namespace vrx {
namespace browser {

namespace {

const char kChannel[] = "VRX_Browser";

// Renderer to browser.
const char kOnJSFuncCalled[] = "OnJSFuncCalled";
const char kOnDiagMsg[] = "OnDiagMsg";
const char kOnWlCleared[] = "OnWlCleared";
const char kOnResetCompleted[] = "OnResetCompleted";
// Browser to renderer.
const char kRegJSFunc[] = "RegJSFunc";
// The receiving process picks its branch by comparing the whole name, so both processes must use
// the same spelling. A name that differs in one letter ends in the unknown-name log and the
// message is dropped.
const char kRegJSVar[] = "RegJSVar";
const char kRegJSExt[] = "RegJSExt";
const char kExecuteJSCallback[] = "ExecuteJSCallback";
const char kCleanupJSCallback[] = "CleanuJSCallback";  // the name as peers spell it
const char kAddWlEntry[] = "AddWlEntry";
const char kCleanWl[] = "CleanWl";
const char kReset[] = "Reset";

// ToDictionary, FromDictionary and CheckJSDictionary all use these two keys. A change in one
// process alone would make the other read every value as null.
const char kType[] = "type";
const char kValue[] = "value";

// CEF lists and dictionaries hold 32-bit integers but no 64-bit ones, so a callback id travels as
// two ints. The id 0x0000000500000007 goes out as 5 and 7.
int32_t HighHalf(uint64_t id) {
    return static_cast<int32_t>(static_cast<uint32_t>(id >> 32));
}

int32_t LowHalf(uint64_t id) {
    return static_cast<int32_t>(static_cast<uint32_t>(id));
}

// The inner casts to uint32_t stop sign extension. With high 1 and low -1 the result is
// 0x00000001FFFFFFFF; widening the low half directly from int32_t would set all upper bits and
// lose the 1.
uint64_t JoinHalves(int32_t high, int32_t low) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
           static_cast<uint64_t>(static_cast<uint32_t>(low));
}

// The arguments at indexes 0.. have these types (more arguments are ignored).
bool HasArguments(CefRefPtr<CefListValue> args, std::initializer_list<cef_value_type_t> types) {
    // With nothing required even a null list passes, so this test has to come before the null
    // check.
    if (types.size() == 0) {
        return true;
    }
    if (!args || args->GetSize() < types.size()) {
        return false;
    }
    size_t index = 0;
    for (cef_value_type_t type : types) {
        // The match is exact: a slot sent as a double does not pass for VTYPE_INT. Changing a
        // slot's type in a Create function therefore needs the same change in the handler's type
        // list.
        if (args->GetType(index) != type) {
            return false;
        }
        ++index;
    }
    return true;
}

// Malformed and TooDeep both drop the message; they are kept apart so that the log can tell wrong
// types from excessive nesting.
enum class JSCheck { Ok, Malformed, TooDeep };

// Declared ahead because the two checks call each other: a dictionary holding an array checks its
// list, and the list checks each of its dictionaries.
JSCheck CheckJSList(CefRefPtr<CefListValue> list, int depth);

// The value's array elements are dictionaries, to the depth bound. The recursion stops at the
// bound, so a hostile nesting cannot exhaust the stack here either.
JSCheck CheckJSDictionary(CefRefPtr<CefDictionaryValue> dict, int depth) {
    // Depth starts at 1 for a top-level value, so level 64 still passes and level 65 is refused.
    // An empty array at level 64 passes too, since it has no element to visit at level 65.
    if (depth > CefMessageSerializer::kMaxJSValueDepth) {
        return JSCheck::TooDeep;
    }
    if (!dict) {
        return JSCheck::Malformed;
    }
    // Only arrays are followed, because only they add depth. A scalar's value type is not compared
    // with its type name here, and an unknown type name also passes and is later converted to
    // null.
    if (dict->GetString(kType) == "array" && dict->GetType(kValue) == VTYPE_LIST) {
        return CheckJSList(dict->GetList(kValue), depth + 1);
    }
    return JSCheck::Ok;
}

// The list must not be null; callers make sure of it by testing for VTYPE_LIST first. The depth
// given is that of the elements, so the caller has already added 1 for the enclosing array. For
// the argument [[5]] the outer array is at depth 1, the inner one at 2 and the number at 3.
JSCheck CheckJSList(CefRefPtr<CefListValue> list, int depth) {
    const size_t size = list->GetSize();
    for (size_t i = 0; i < size; ++i) {
        if (list->GetType(i) != VTYPE_DICTIONARY) {
            return JSCheck::Malformed;
        }
        const JSCheck result = CheckJSDictionary(list->GetDictionary(i), depth);
        // The first bad element decides the result, so a list with both kinds of fault reports
        // whichever comes first.
        if (result != JSCheck::Ok) {
            return result;
        }
    }
    return JSCheck::Ok;
}

// Converts one value and, for arrays, its elements at depth + 1. The flag is only ever set, never
// cleared, so one flag serves the whole tree. The branch for a non-empty array at the bound has to
// stay ahead of the general array branch, which would otherwise take it.
CefRefPtr<CefDictionaryValue> ToDictionary(const JSVariable& value, int depth, bool* truncated) {
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    if (depth > CefMessageSerializer::kMaxJSValueDepth) {
        *truncated = true;
        dict->SetString(kType, "null");
        return dict;
    }
    if (value.IsBool()) {
        dict->SetString(kType, "bool");
        dict->SetBool(kValue, value.GetBool());
    } else if (value.IsDouble()) {
        dict->SetString(kType, "double");
        dict->SetDouble(kValue, value.GetDouble());
    } else if (value.IsString()) {
        dict->SetString(kType, "string");
        dict->SetString(kValue, ToCef(value.StringRef()));
    } else if (value.IsFunction()) {
        dict->SetString(kType, "function");
        dict->SetInt(kValue, LowHalf(value.GetFunctionId()));
    } else if (value.IsArray() && depth == CefMessageSerializer::kMaxJSValueDepth &&
               !value.ElementsRef().empty()) {
        // Its elements would lie past the depth a receiver accepts, which would drop the whole
        // message: the array itself goes as null.
        *truncated = true;
        dict->SetString(kType, "null");
    } else if (value.IsArray()) {
        // A reference is used because GetArray returns a deep copy, which would copy the remaining
        // subtree again at every level of the recursion.
        const qel::vector<JSVariable>& elements = value.ElementsRef();
        CefRefPtr<CefListValue> list = CefListValue::Create();
        list->SetSize(static_cast<size_t>(elements.size()));
        for (uint64_t i = 0; i < elements.size(); ++i) {
            list->SetDictionary(static_cast<size_t>(i),
                                ToDictionary(elements[i], depth + 1, truncated));
        }
        dict->SetString(kType, "array");
        // The list is handed over only after it is filled: CEF moves an unowned list into the
        // dictionary, and the old reference is no longer valid afterwards.
        dict->SetList(kValue, list);
    } else {
        // Covers Null and any type code not handled above. No value key is written, and the reader
        // does not look for one.
        dict->SetString(kType, "null");
    }
    return dict;
}

// The reverse of ToDictionary, with a different cut at the bound. For a number inside 64 nested
// arrays, the number is at depth 65: reading keeps the innermost array with one null element,
// while writing replaces that array itself with null.
JSVariable FromDictionary(CefRefPtr<CefDictionaryValue> dict, int depth, bool* truncated) {
    if (!dict) {
        return JSVariable::MakeNull();
    }
    if (depth > CefMessageSerializer::kMaxJSValueDepth) {
        *truncated = true;
        return JSVariable::MakeNull();
    }
    const CefString type = dict->GetString(kType);
    if (type == "bool") {
        return JSVariable::MakeBool(dict->GetBool(kValue));
    }
    if (type == "double") {
        return JSVariable::MakeDouble(dict->GetDouble(kValue));
    }
    if (type == "string") {
        return JSVariable::MakeString(ToUtf8UpToNul(dict->GetString(kValue)).c_str());
    }
    if (type == "function") {
        // The low 32 bits travel; they come back widened with their sign.
        const int64_t id = dict->GetInt(kValue);
        return JSVariable::MakeFunction(static_cast<uint64_t>(id));
    }
    if (type == "array") {
        qel::vector<JSVariable> elements;
        CefRefPtr<CefListValue> list = dict->GetList(kValue);
        // GetList gives null when the value key is absent or holds another type; the result is
        // then an empty array, not a null value.
        if (list) {
            const size_t size = list->GetSize();
            elements.reserve(size);
            for (size_t i = 0; i < size; ++i) {
                // An element that is not a dictionary arrives as a null reference and becomes a
                // Null value, so the elements after it keep their indexes.
                elements.push_back(FromDictionary(list->GetDictionary(i), depth + 1, truncated));
            }
        }
        return JSVariable::MakeArray(elements);
    }
    return JSVariable::MakeNull();
}

// Expects a list that CheckJSList has accepted from depth 1. The conversion starts at the same
// depth, so nothing can be cut off here and the flag needs no reading.
qel::vector<JSVariable> ListToJSVariables(CefRefPtr<CefListValue> list) {
    qel::vector<JSVariable> result;
    const size_t size = list->GetSize();
    result.reserve(size);
    bool truncated = false;
    for (size_t i = 0; i < size; ++i) {
        result.push_back(FromDictionary(list->GetDictionary(i), 1, &truncated));
    }
    return result;
}

}  // namespace

// The receiver is kept as a plain pointer and not owned, so it must outlive the serializer. If it
// is null, messages are still checked and logged but no call is made.
CefMessageSerializer::CefMessageSerializer(IBrowserDelegate* receiver)
    : mode_(1), rendererReceiver_(nullptr), browserReceiver_(receiver) {}

CefMessageSerializer::CefMessageSerializer(IRendererDelegate* receiver)
    : mode_(0), rendererReceiver_(receiver), browserReceiver_(nullptr) {}

CefRefPtr<CefProcessMessage> CefMessageSerializer::CreateRegJSFuncMessage(
    const qel::basic_string& scope, const qel::basic_string& name, bool persist) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kRegJSFunc);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetString(0, ToCef(scope));
    args->SetString(1, ToCef(name));
    args->SetBool(2, persist);
    return message;
}

CefRefPtr<CefProcessMessage> CefMessageSerializer::CreateRegJSVarMessage(
    const qel::basic_string& scope, const qel::basic_string& name, bool persist,
    const JSVariable& value) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kRegJSVar);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetString(0, ToCef(scope));
    args->SetString(1, ToCef(name));
    args->SetBool(2, persist);
    // The value starts at depth 1, as it does in the receiver's check of this slot. Slots 0 to 3
    // must keep the order string, string, bool, dictionary that HandleRendererMessage tests.
    args->SetDictionary(3, JSVariableToDictionary(value));
    return message;
}

CefRefPtr<CefProcessMessage> CefMessageSerializer::CreateExecuteJSCallbackMessage(
    uint64_t callbackId, const qel::vector<JSVariable>& arguments) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kExecuteJSCallback);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetInt(0, HighHalf(callbackId));
    args->SetInt(1, LowHalf(callbackId));
    CefRefPtr<CefListValue> list = CefListValue::Create();
    for (uint64_t i = 0; i < arguments.size(); ++i) {
        // Each argument is converted on its own from depth 1; the argument list itself does not
        // count as a level. CheckJSList is called with 1 for the same reason.
        list->SetDictionary(static_cast<size_t>(i), JSVariableToDictionary(arguments[i]));
    }
    // Passed on last, because filling the list after CEF has taken it over would use an invalid
    // reference.
    args->SetList(2, list);
    return message;
}

CefRefPtr<CefProcessMessage> CefMessageSerializer::CreateCleanupJSCallbackMessage(
    uint64_t callbackId) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kCleanupJSCallback);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetInt(0, HighHalf(callbackId));
    args->SetInt(1, LowHalf(callbackId));
    return message;
}

CefRefPtr<CefProcessMessage> CefMessageSerializer::CreateAddWlEntryMessage(
    const qel::basic_string& entry, int32_t permFlags, bool isRegex) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kAddWlEntry);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetString(0, ToCef(entry));
    args->SetInt(1, permFlags);
    args->SetBool(2, isRegex);
    return message;
}

CefRefPtr<CefProcessMessage> CefMessageSerializer::CreateCleanWlMessage() {
    return CefProcessMessage::Create(kCleanWl);
}

CefRefPtr<CefProcessMessage> CefMessageSerializer::CreateResetMessage() {
    return CefProcessMessage::Create(kReset);
}

CefRefPtr<CefProcessMessage> CefMessageSerializer::CreateOnJSFuncCalledMessage(
    const qel::basic_string& functionName, CefRefPtr<CefListValue> arguments) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kOnJSFuncCalled);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetString(0, ToCef(functionName));
    // A null list is replaced by an empty one so that slot 1 still has type VTYPE_LIST; the
    // browser side refuses the message otherwise. A list that no other object owns is taken over,
    // so the caller should not use it afterwards.
    args->SetList(1, arguments ? arguments : CefListValue::Create());
    return message;
}

CefRefPtr<CefProcessMessage> CefMessageSerializer::CreateOnDiagMsgMessage(int32_t level,
                                                                          const char* text) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kOnDiagMsg);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetInt(0, level);
    // A null text still fills the slot with an empty string, which keeps the VTYPE_STRING check on
    // the browser side satisfied.
    args->SetString(1, CefString(text != nullptr ? text : ""));
    return message;
}

CefRefPtr<CefProcessMessage> CefMessageSerializer::CreateOnWlClearedMessage() {
    return CefProcessMessage::Create(kOnWlCleared);
}

CefRefPtr<CefProcessMessage> CefMessageSerializer::CreateOnResetCompletedMessage() {
    return CefProcessMessage::Create(kOnResetCompleted);
}

void CefMessageSerializer::HandleMessage(CefRefPtr<CefProcessMessage> message) {
    if (!message) {
        return;
    }
    const qel::basic_string name = ToUtf8UpToNul(message->GetName());
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // The mode chosen by the constructor decides, not which receiver is set. A message meant for
    // the other direction therefore ends in the unknown-name log of this one.
    if (mode_ == 1) {
        HandleBrowserMessage(name, args);
    } else {
        HandleRendererMessage(name, args);
    }
}

void CefMessageSerializer::HandleBrowserMessage(const qel::basic_string& name,
                                                CefRefPtr<CefListValue> args) {
    // Sent by a renderer, which may be faulty or compromised: every argument is checked before
    // the receiver hears of the message.
    if (name == kOnJSFuncCalled) {
        if (!HasArguments(args, {VTYPE_STRING, VTYPE_LIST})) {
            VRX_LOG(ERROR, kChannel, "invalid browser message arguments. | Name: '%s'", name);
            return;
        }
        CefRefPtr<CefListValue> list = args->GetList(1);
        // The check runs over the whole argument list before any conversion, so the receiver gets
        // either all arguments or no call. Nesting beyond the bound refuses the message here
        // instead of being cut to null.
        const JSCheck check = CheckJSList(list, 1);
        if (check == JSCheck::TooDeep) {
            VRX_LOG(ERROR, kChannel, "JS value nested too deeply in browser message. | Name: '%s'",
                    name);
            return;
        }
        if (check != JSCheck::Ok) {
            VRX_LOG(ERROR, kChannel, "invalid browser message arguments. | Name: '%s'", name);
            return;
        }
        if (browserReceiver_ != nullptr) {
            browserReceiver_->OnRegisteredFunctionCalled(ToUtf8UpToNul(args->GetString(0)),
                                                         ListToJSVariables(list));
        }
    } else if (name == kOnDiagMsg) {
        if (!HasArguments(args, {VTYPE_INT, VTYPE_STRING})) {
            VRX_LOG(ERROR, kChannel, "invalid browser message arguments. | Name: '%s'", name);
            return;
        }
        if (browserReceiver_ != nullptr) {
            browserReceiver_->OnDiagMsg(args->GetInt(0), ToUtf8UpToNul(args->GetString(1)));
        }
    } else if (name == kOnWlCleared) {
        // This message has no arguments, so none are checked and any that are sent are ignored.
        if (browserReceiver_ != nullptr) {
            browserReceiver_->OnWlCleared();
        }
    } else if (name == kOnResetCompleted) {
        if (browserReceiver_ != nullptr) {
            browserReceiver_->OnResetCompleted();
        }
    } else {
        VRX_LOG(ERROR, kChannel, "unknown browser message name. | Name: '%s'", name);
    }
}

void CefMessageSerializer::HandleRendererMessage(const qel::basic_string& name,
                                                 CefRefPtr<CefListValue> args) {
    IRendererDelegate* receiver = rendererReceiver_;
    // Each branch records its findings in these two variables and calls the receiver only if both
    // are good. The logging is done once after the chain, also when there is no receiver.
    bool valid = true;
    JSCheck check = JSCheck::Ok;
    if (name == kRegJSFunc) {
        valid = HasArguments(args, {VTYPE_STRING, VTYPE_STRING, VTYPE_BOOL});
        if (valid && receiver != nullptr) {
            receiver->RegJSFunc(ToUtf8UpToNul(args->GetString(0)),
                                ToUtf8UpToNul(args->GetString(1)), args->GetBool(2));
        }
    } else if (name == kRegJSVar) {
        valid = HasArguments(args, {VTYPE_STRING, VTYPE_STRING, VTYPE_BOOL, VTYPE_DICTIONARY});
        if (valid) {
            // Slot 3 is read only once its type is known to be a dictionary. The receiver gets the
            // dictionary unconverted, so this is the only place here that bounds its depth.
            check = CheckJSDictionary(args->GetDictionary(3), 1);
        }
        if (valid && check == JSCheck::Ok && receiver != nullptr) {
            receiver->RegJSVar(ToUtf8UpToNul(args->GetString(0)), ToUtf8UpToNul(args->GetString(1)),
                               args->GetBool(2), args->GetDictionary(3));
        }
    } else if (name == kRegJSExt) {
        valid = HasArguments(args, {VTYPE_STRING, VTYPE_STRING, VTYPE_BOOL});
        if (valid && receiver != nullptr) {
            receiver->RegJSExt(ToUtf8UpToNul(args->GetString(0)), ToUtf8UpToNul(args->GetString(1)),
                               args->GetBool(2));
        }
    } else if (name == kExecuteJSCallback) {
        valid = HasArguments(args, {VTYPE_INT, VTYPE_INT, VTYPE_LIST});
        if (valid) {
            check = CheckJSList(args->GetList(2), 1);
        }
        if (valid && check == JSCheck::Ok && receiver != nullptr) {
            // Slot 0 is the high half and slot 1 the low half, in the order
            // CreateExecuteJSCallbackMessage writes them; swapping them on one side would address
            // a different callback.
            receiver->ExecuteJSCallback(JoinHalves(args->GetInt(0), args->GetInt(1)),
                                        args->GetList(2));
        }
    } else if (name == kCleanupJSCallback) {
        valid = HasArguments(args, {VTYPE_INT, VTYPE_INT});
        if (valid && receiver != nullptr) {
            receiver->CleanupJSCallback(JoinHalves(args->GetInt(0), args->GetInt(1)));
        }
    } else if (name == kAddWlEntry) {
        valid = HasArguments(args, {VTYPE_STRING, VTYPE_INT, VTYPE_BOOL});
        if (valid && receiver != nullptr) {
            receiver->AddWlEntry(ToUtf8UpToNul(args->GetString(0)), args->GetInt(1),
                                 args->GetBool(2));
        }
    } else if (name == kCleanWl) {
        if (receiver != nullptr) {
            receiver->CleanWl();
        }
    } else if (name == kReset) {
        if (receiver != nullptr) {
            receiver->Reset();
        }
    } else {
        VRX_LOG(ERROR, kChannel, "unknown renderer message name. | Name: '%s'", name);
        return;
    }
    // Failed argument types leave check at Ok, so both conditions are needed to catch every
    // malformed message.
    if (!valid || check == JSCheck::Malformed) {
        VRX_LOG(ERROR, kChannel, "invalid renderer message arguments. | Name: '%s'", name);
    } else if (check == JSCheck::TooDeep) {
        VRX_LOG(ERROR, kChannel, "JS value nested too deeply in renderer message. | Name: '%s'",
                name);
    }
}

CefRefPtr<CefDictionaryValue> CefMessageSerializer::JSVariableToDictionary(
    const JSVariable& value) {
    bool truncated = false;
    CefRefPtr<CefDictionaryValue> dict = ToDictionary(value, 1, &truncated);
    // One warning is logged per converted value, however many of its parts were cut off.
    if (truncated) {
        VRX_LOG(WARNING, kChannel,
                "[CefMessageSerializer] JS value nested deeper than %d; deeper values sent as null",
                kMaxJSValueDepth);
    }
    return dict;
}

// Also usable on a dictionary that has not been checked: a null reference or unknown type gives
// Null, and excess depth is cut off instead of refused.
JSVariable CefMessageSerializer::DictionaryToJSVariable(CefRefPtr<CefDictionaryValue> dictionary) {
    bool truncated = false;
    JSVariable value = FromDictionary(dictionary, 1, &truncated);
    if (truncated) {
        VRX_LOG(WARNING, kChannel,
                "[CefMessageSerializer] JS value nested deeper than %d; deeper values read as null",
                kMaxJSValueDepth);
    }
    return value;
}

}  // namespace browser
}  // namespace vrx
