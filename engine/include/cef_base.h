// Basic types of the engine interface: reference counting, strings, geometry, time, the enums
// and plain structs that the browser and renderer interfaces pass around.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The interface version this engine build speaks. The library reports the hash it was built with
// (cef_api_hash); the process functions refuse to run when the two differ.
#define CEF_API_HASH_PLATFORM "e306b7441a93ebbed3e7057e72dc0a56396afb32"
// An alias of the platform hash, so entries 0 and 1 have one value to be checked against and a new
// hash needs changing in one place.
#define CEF_API_HASH_UNIVERSAL CEF_API_HASH_PLATFORM
// The numeric macros below repeat parts of this text (83 and 83.0.4103.106). Nothing derives one
// from the other, so a version change has to edit both.
#define CEF_VERSION "83.5.0+gstand.in+chromium-83.0.4103.106"
#define CEF_VERSION_MAJOR 83
#define CHROME_VERSION_MAJOR 83
#define CHROME_VERSION_MINOR 0
#define CHROME_VERSION_BUILD 4103
#define CHROME_VERSION_PATCH 106

// These short names live at global scope, so a header included beside this one may redeclare them
// only with the same underlying types.
typedef int64_t int64;
typedef uint64_t uint64;
typedef int32_t int32;
typedef uint32_t uint32;
// A distinct type from wchar_t even where both are 16 bits wide, which is why CefString has
// separate overloads for the two.
typedef char16_t char16;

// Returns the API hash the library was built with (entry 0: platform, 1: universal, 2: commit).
const char* cef_api_hash(int entry);
// Returns one number of the version: 0 CEF major, 1 CEF commit, 2-5 Chrome major..patch.
int cef_version_info(int entry);

// ---------------------------------------------------------------------------------------------
// Reference counting

// Every interface object the engine and the application exchange counts its references
// atomically; the last Release deletes it.
class CefBaseRefCounted {
public:
    // Const, like the other counting members, so that a reference can be held through a pointer to
    // a const object.
    virtual void AddRef() const = 0;
    // Returns true when this call dropped the last reference and the object was deleted. The
    // caller must not touch the pointer after giving up its own reference.
    virtual bool Release() const = 0;
    // A snapshot: another thread that holds a reference can change the count right after the call.
    // A true result is stable when the caller itself owns that one reference.
    virtual bool HasOneRef() const = 0;
    virtual bool HasAtLeastOneRef() const = 0;

protected:
    // Protected, so that code outside the hierarchy cannot delete an object through an interface
    // pointer and has to go through Release.
    virtual ~CefBaseRefCounted() {}
};

// Marker base for objects that are never reference counted (handed around as raw pointers).
class CefBaseScoped {
public:
    // Public, unlike the counted base: the owner may delete such an object directly through this
    // type, and the destructor of the derived class still runs.
    virtual ~CefBaseScoped() {}
};

// An atomic counter for implementations of CefBaseRefCounted.
class CefRefCount {
public:
    // Starts at 0, not 1: the first CefRefPtr that takes the new object raises it to 1. For
    // example, new gives 0, a CefRefPtr 1, a copy of it 2; when both go the count passes 1 and
    // reaches 0, which deletes the object.
    CefRefCount() : count_(0) {}
    // Relaxed order is enough, because a caller that adds a reference already has access to the
    // object and the increment publishes no other data.
    void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
    // fetch_sub returns the value before the subtraction, so 1 means that this call reached zero.
    // The acquire-release order makes writes done by other threads before their own releases
    // visible to the thread that deletes.
    bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    // The acquire load pairs with the release half of Release, so a sole owner also sees what
    // former owners wrote before letting go.
    bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
    bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) > 0; }

private:
    // A count belongs to one object, so it must not travel with a copy. This also deletes the
    // implicit copy operations of a class that uses IMPLEMENT_REFCOUNTING.
    CefRefCount(const CefRefCount&) = delete;
    CefRefCount& operator=(const CefRefCount&) = delete;
    // Mutable because AddRef and Release are const and still have to change it.
    mutable std::atomic<int> count_;
};

// Implements the four counting members with an atomic counter; the last release deletes.
#define IMPLEMENT_REFCOUNTING(ClassName)                \
public:                                                 \
    void AddRef() const override {                      \
        ref_count_.AddRef();                            \
    }                                                   \
    bool Release() const override {                     \
        if (ref_count_.Release()) {                     \
            delete static_cast<const ClassName*>(this); \
            return true;                                \
        }                                               \
        return false;                                   \
    }                                                   \
    bool HasOneRef() const override {                   \
        return ref_count_.HasOneRef();                  \
    }                                                   \
    bool HasAtLeastOneRef() const override {            \
        return ref_count_.HasAtLeastOneRef();           \
    }                                                   \
                                                        \
private:                                                \
    CefRefCount ref_count_

// The last line has no semicolon, so the user of the macro writes it. The deleted copy constructor
// counts as a declared constructor, so the class gets no implicit default constructor and must
// declare the constructors it needs.
#define DISALLOW_COPY_AND_ASSIGN(TypeName) \
    TypeName(const TypeName&) = delete;    \
    TypeName& operator=(const TypeName&) = delete

// Counted reference. Converts to a plain pointer so that it can be tested and compared.
template <class T>
class CefRefPtr {
public:
    typedef T element_type;

    CefRefPtr() : ptr_(nullptr) {}
    // Lets nullptr be returned or passed where a CefRefPtr is expected, without touching a count.
    CefRefPtr(std::nullptr_t) : ptr_(nullptr) {}
    // Takes a new reference and does not adopt an existing one: a reference the caller added by
    // hand still has to be released by the caller. The conversion is implicit, so a raw pointer
    // can be passed directly.
    CefRefPtr(T* p) : ptr_(p) {
        if (ptr_)
            ptr_->AddRef();
    }
    // Delegates to the raw pointer constructor, so a copy adds one reference and a copy of an
    // empty pointer adds none.
    CefRefPtr(const CefRefPtr<T>& r) : CefRefPtr(r.ptr_) {}
    // Converts between related types, such as derived to base. It compiles where U* converts to T*
    // implicitly, and goes through get() because CefRefPtr<U> is another class with its own
    // private ptr_.
    template <typename U>
    CefRefPtr(const CefRefPtr<U>& r) : CefRefPtr(r.get()) {}
    // Takes over the reference of r without changing the count. Clearing r.ptr_ keeps the
    // destructor of r from releasing it a second time.
    CefRefPtr(CefRefPtr<T>&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }
    // Cannot steal the pointer as the same-type move does, since the private ptr_ of CefRefPtr<U>
    // is out of reach. It adds a reference and then empties r, so the count goes from 1 to 2 and
    // back to 1.
    template <typename U>
    CefRefPtr(CefRefPtr<U>&& r) noexcept : ptr_(r.get()) {
        if (ptr_)
            ptr_->AddRef();
        // Has to follow the AddRef above: if r held the sole reference, emptying it first would
        // delete the object that ptr_ already points to.
        r = nullptr;
    }
    // If this was the last reference, the object's destructor runs here, on whichever thread
    // destroys the pointer.
    ~CefRefPtr() {
        if (ptr_)
            ptr_->Release();
    }

    // Adds no reference, so the result stays valid just as long as some counted reference to the
    // object is held.
    T* get() const { return ptr_; }
    // Makes tests such as "if (p)", comparisons, and calls that take a T* work directly. A raw
    // pointer taken from a temporary CefRefPtr can dangle once that temporary is gone.
    operator T*() const { return ptr_; }
    // Like operator->, does not check for null; the caller tests the pointer first.
    T& operator*() const { return *ptr_; }
    T* operator->() const { return ptr_; }

    // The new object is referenced before the old one is released. Assigning the pointer already
    // held, with a count of 1, thus goes 1, 2, 1; the opposite order would reach 0 and delete the
    // object being assigned.
    CefRefPtr<T>& operator=(T* p) {
        if (p)
            p->AddRef();
        T* old = ptr_;
        // Stored before the old object is released, because that release can run a destructor that
        // reaches this same CefRefPtr; it then finds the new value and not a dying object.
        ptr_ = p;
        if (old)
            old->Release();
        return *this;
    }
    // The cast selects the T* overload. A bare nullptr would match this overload again and recurse
    // without end.
    CefRefPtr<T>& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }
    // Needed beside the template below, which does not replace the copy assignment operator;
    // declaring the move operations would otherwise leave that operator deleted.
    CefRefPtr<T>& operator=(const CefRefPtr<T>& r) { return *this = r.ptr_; }
    template <typename U>
    CefRefPtr<T>& operator=(const CefRefPtr<U>& r) {
        // The conversion from U* to T* happens here, and the T* overload does the counting.
        return *this = r.get();
    }
    CefRefPtr<T>& operator=(CefRefPtr<T>&& r) noexcept {
        // Without this test a self-move would set the shared ptr_ to null through r and then
        // release the object, leaving this pointer empty.
        if (this != &r) {
            T* old = ptr_;
            ptr_ = r.ptr_;
            r.ptr_ = nullptr;
            if (old)
                old->Release();
        }
        return *this;
    }
    // Exchanges the pointers alone: both references still exist afterwards, so no count changes.
    void swap(CefRefPtr<T>& r) { std::swap(ptr_, r.ptr_); }
    // Goes through the null assignment, which clears ptr_ before releasing the old object.
    void reset() { *this = nullptr; }

private:
    // While non-null, stands for exactly one counted reference, which the destructor or the next
    // assignment gives back.
    T* ptr_;
};

// A mere alias for T*: it counts nothing and owns nothing, and the object's lifetime is the
// business of whoever created it.
template <class T>
using CefRawPtr = T*;

// ---------------------------------------------------------------------------------------------
// Strings

// UTF-16 text. Keeps embedded NUL characters; converts to and from UTF-8 (invalid input
// sequences become U+FFFD).
class CefString {
public:
    typedef char16 char_type;

    CefString() {}
    CefString(const CefString& s) = default;
    CefString(CefString&& s) noexcept = default;
    CefString(const char* utf8);
    // The forms with a length are the way to pass text that holds NUL characters or has no
    // terminator; a bare pointer has to find its end by the terminating NUL.
    CefString(const char* utf8, size_t length);
    CefString(const std::string& utf8);
    CefString(const char16* utf16);
    CefString(const char16* utf16, size_t length);
    // Copies the units as they are without checking them, so str_ can hold unpaired surrogates;
    // they matter when the text is later converted to UTF-8.
    CefString(const std::u16string& utf16) : str_(utf16) {}
    CefString(std::u16string&& utf16) : str_(std::move(utf16)) {}
    // wchar_t is 16 bits on Windows and 32 bits on most other platforms, so wide text cannot
    // simply be treated as char16.
    CefString(const wchar_t* wide);
    CefString(const std::wstring& wide);

    CefString& operator=(const CefString& s) = default;
    CefString& operator=(CefString&& s) noexcept = default;
    // Builds a temporary and moves it in, so the decoding rules stay in the constructor. The other
    // converting assignments that call a constructor work the same way.
    CefString& operator=(const char* utf8) { return *this = CefString(utf8); }
    CefString& operator=(const std::string& utf8) { return *this = CefString(utf8); }
    CefString& operator=(const char16* utf16) { return *this = CefString(utf16); }
    CefString& operator=(const std::u16string& utf16) {
        str_ = utf16;
        return *this;
    }
    CefString& operator=(const wchar_t* wide) { return *this = CefString(wide); }
    CefString& operator=(const std::wstring& wide) { return *this = CefString(wide); }

    // Points into str_, so it is valid until the string is changed or destroyed.
    const char16* c_str() const { return str_.c_str(); }
    // Counts UTF-16 units, not characters: a character beyond U+FFFF is stored as two units and
    // counts as 2.
    size_t length() const { return str_.length(); }
    size_t size() const { return str_.size(); }
    bool empty() const { return str_.empty(); }
    void clear() { str_.clear(); }
    // Orders by the value of the UTF-16 units, without regard to language or case: "Z" (0x5A)
    // comes before "a" (0x61). The operators below use the same order.
    int compare(const CefString& s) const { return str_.compare(s.str_); }

    std::string ToString() const;
    std::u16string ToString16() const { return str_; }
    std::wstring ToWString() const;
    // Returns the stored text without a copy; the reference lives no longer than this object,
    // whereas ToString16 gives an independent copy.
    const std::u16string& str() const { return str_; }
    // Implicit and therefore easy to miss: each use encodes the whole text to UTF-8 again and
    // returns a new string.
    operator std::string() const { return ToString(); }
    operator std::u16string() const { return str_; }

    bool FromString(const std::string& utf8);
    bool FromString(const char* utf8, size_t length);
    // Returns true for any input, since the units are copied without a check; the result does not
    // say that the text is valid UTF-16.
    bool FromString16(const std::u16string& utf16) {
        str_ = utf16;
        return true;
    }
    bool FromWString(const std::wstring& wide);
    // Each byte becomes one character (the byte's value), as ASCII text converts.
    bool FromASCII(const char* ascii);

    // Free functions, so that either operand may be converted to a CefString first.
    friend bool operator==(const CefString& a, const CefString& b) { return a.str_ == b.str_; }
    friend bool operator!=(const CefString& a, const CefString& b) { return a.str_ != b.str_; }
    friend bool operator<(const CefString& a, const CefString& b) { return a.str_ < b.str_; }
    friend bool operator>(const CefString& a, const CefString& b) { return a.str_ > b.str_; }
    friend bool operator<=(const CefString& a, const CefString& b) { return a.str_ <= b.str_; }
    friend bool operator>=(const CefString& a, const CefString& b) { return a.str_ >= b.str_; }
    // The literal is turned into a temporary CefString for each comparison; in a loop it is
    // cheaper to build that CefString once.
    friend bool operator==(const CefString& a, const char* b) { return a == CefString(b); }
    friend bool operator!=(const CefString& a, const char* b) { return !(a == CefString(b)); }

private:
    std::u16string str_;
};

// The C name of a string; here the same class, so that struct members of this type are plain
// CefString values.
typedef CefString cef_string_t;
// Also the class itself, held by value, so its destructor gives the memory back and no separate
// free call is needed.
typedef CefString cef_string_userfree_t;

// Byte-for-byte conversion: each byte becomes the character of that value. Returns 1.
int cef_string_ascii_to_utf16(const char* src, size_t src_len, cef_string_t* output);
// Decodes UTF-8, unlike the function above: the bytes C3 A9 become the one character U+00E9 here,
// and the two characters U+00C3 and U+00A9 there.
int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_t* output);
// UTF-16 to UTF-8 into out; returns 1 when the input was valid UTF-16.
int cef_string_utf16_to_utf8(const char16* src, size_t src_len, std::string* output);

// ---------------------------------------------------------------------------------------------
// Geometry

struct CefPoint {
    int x = 0;
    int y = 0;
    CefPoint() {}
    CefPoint(int ax, int ay) : x(ax), y(ay) {}
    bool operator==(const CefPoint& o) const { return x == o.x && y == o.y; }
    bool operator!=(const CefPoint& o) const { return !(*this == o); }
};

struct CefSize {
    int width = 0;
    int height = 0;
    CefSize() {}
    CefSize(int w, int h) : width(w), height(h) {}
    // Negative sizes count as empty too, so a caller can subtract first and test afterwards.
    bool IsEmpty() const { return width <= 0 || height <= 0; }
    void Set(int w, int h) {
        width = w;
        height = h;
    }
    bool operator==(const CefSize& o) const { return width == o.width && height == o.height; }
    bool operator!=(const CefSize& o) const { return !(*this == o); }
};

struct CefRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    CefRect() {}
    CefRect(int ax, int ay, int w, int h) : x(ax), y(ay), width(w), height(h) {}
    bool IsEmpty() const { return width <= 0 || height <= 0; }
    void Set(int ax, int ay, int w, int h) {
        x = ax;
        y = ay;
        width = w;
        height = h;
    }
    // The left and top edges belong to the rectangle, the right and bottom ones do not: with x =
    // 10 and width = 5, px from 10 to 14 is inside and 15 is outside. A width or height of 0 or
    // less contains no point. The sums have to fit in an int.
    bool Contains(int px, int py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
    bool operator==(const CefRect& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    bool operator!=(const CefRect& o) const { return !(*this == o); }
};

struct CefRange {
    uint32_t from = 0;
    uint32_t to = 0;
    CefRange() {}
    // Stores the bounds as given; nothing here requires from to be at most to, so code that
    // subtracts them has to check the order.
    CefRange(uint32_t f, uint32_t t) : from(f), to(t) {}
    void Set(uint32_t f, uint32_t t) {
        from = f;
        to = t;
    }
    bool operator==(const CefRange& o) const { return from == o.from && to == o.to; }
    bool operator!=(const CefRange& o) const { return !(*this == o); }
};

struct CefInsets {
    // Brace initialisation follows this order: top, left, bottom, right.
    int top = 0, left = 0, bottom = 0, right = 0;
};

// ---------------------------------------------------------------------------------------------
// Time (UTC)

struct cef_time_t {
    // The defaults do not form a date, since month and day_of_month start at 0 and their ranges
    // start at 1. Fill the fields before converting.
    int year = 0;          // four digits
    int month = 0;         // 1-12
    int day_of_week = 0;   // 0 Sunday
    int day_of_month = 0;  // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;  // 0-60 (a leap second reads as 60 and converts like 59)
    int millisecond = 0;
};

// Seconds since 1970-01-01 00:00 UTC with a fraction. Both return 1 on success, 0 when a field
// is out of range or a pointer is null.
int cef_time_to_doublet(const cef_time_t* cef_time, double* time);
int cef_time_from_doublet(double time, cef_time_t* cef_time);
int cef_time_now(cef_time_t* cef_time);

// Adds no data members, so a CefTime can be passed wherever a cef_time_t pointer is expected and
// copied from a plain cef_time_t.
struct CefTime : public cef_time_t {
    CefTime() {}
    CefTime(const cef_time_t& t) : cef_time_t(t) {}
    // Explicit, so that a plain number is not silently taken for a time.
    explicit CefTime(double seconds) { SetDoubleT(seconds); }
    // The success code is not passed on; a caller that has to know about an unusable value calls
    // cef_time_from_doublet itself.
    void SetDoubleT(double seconds) { cef_time_from_doublet(seconds, this); }
    double GetDoubleT() const {
        // Starts at 0 so that the result is defined even if the conversion fails without writing.
        // Such a 0 cannot be told from 1970-01-01 00:00 UTC.
        double d = 0;
        cef_time_to_doublet(this, &d);
        return d;
    }
    void Now() { cef_time_now(this); }
};

// ---------------------------------------------------------------------------------------------
// Enums

typedef uint32_t cef_color_t;
// The channels lie in the order A, R, G, B from the top byte down: 0x80FF4020 gives A 0x80, R
// 0xFF, G 0x40 and B 0x20.
#define CefColorGetA(color) (((color) >> 24) & 0xFF)
#define CefColorGetR(color) (((color) >> 16) & 0xFF)
#define CefColorGetG(color) (((color) >> 8) & 0xFF)
#define CefColorGetB(color) (((color) >> 0) & 0xFF)
// The casts to unsigned keep an alpha of 128 or more from shifting into the sign bit of an int.
// The channels are not masked, so they must be 0 to 255: a g of 256 would set bit 16, the lowest
// bit of red.
#define CefColorSetARGB(a, r, g, b)                                                           \
    static_cast<cef_color_t>((unsigned(a) << 24) | (unsigned(r) << 16) | (unsigned(g) << 8) | \
                             unsigned(b))

// The zero value means that no choice was made, which keeps an untouched setting distinct from one
// that was switched off.
typedef enum { STATE_DEFAULT = 0, STATE_ENABLED, STATE_DISABLED } cef_state_t;

typedef enum {
    LOGSEVERITY_DEFAULT = 0,
    LOGSEVERITY_VERBOSE = 1,
    // The same value as LOGSEVERITY_VERBOSE, so a switch cannot have a case for both.
    LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
    LOGSEVERITY_INFO = 2,
    LOGSEVERITY_WARNING = 3,
    LOGSEVERITY_ERROR = 4,
    LOGSEVERITY_FATAL = 5,
    // Lies above the severities, so that it compares greater than even LOGSEVERITY_FATAL.
    LOGSEVERITY_DISABLE = 99
} cef_log_severity_t;

typedef enum { PID_BROWSER = 0, PID_RENDERER = 1 } cef_process_id_t;
typedef cef_process_id_t CefProcessId;

typedef enum {
    TID_UI = 0,
    TID_FILE_BACKGROUND,
    // Repeats the value 1 and the numbering goes on from there: TID_FILE_USER_VISIBLE is 2, TID_IO
    // is 5 and TID_RENDERER is 6.
    TID_FILE = TID_FILE_BACKGROUND,
    TID_FILE_USER_VISIBLE,
    TID_FILE_USER_BLOCKING,
    TID_PROCESS_LAUNCHER,
    TID_IO,
    TID_RENDERER
} cef_thread_id_t;
typedef cef_thread_id_t CefThreadId;

typedef enum {
    TS_ABNORMAL_TERMINATION = 0,
    TS_PROCESS_WAS_KILLED = 1,
    TS_PROCESS_CRASHED = 2,
    TS_PROCESS_OOM = 3
} cef_termination_status_t;

typedef enum { PET_VIEW = 0, PET_POPUP = 1 } cef_paint_element_type_t;

// Numbered without gaps from 0 to CT_CUSTOM at 43. Inserting a name in the middle renumbers those
// after it, so code built against the old values would show other cursors.
typedef enum {
    CT_POINTER = 0,
    CT_CROSS,
    CT_HAND,
    CT_IBEAM,
    CT_WAIT,
    CT_HELP,
    CT_EASTRESIZE,
    CT_NORTHRESIZE,
    CT_NORTHEASTRESIZE,
    CT_NORTHWESTRESIZE,
    CT_SOUTHRESIZE,
    CT_SOUTHEASTRESIZE,
    CT_SOUTHWESTRESIZE,
    CT_WESTRESIZE,
    CT_NORTHSOUTHRESIZE,
    CT_EASTWESTRESIZE,
    CT_NORTHEASTSOUTHWESTRESIZE,
    CT_NORTHWESTSOUTHEASTRESIZE,
    CT_COLUMNRESIZE,
    CT_ROWRESIZE,
    CT_MIDDLEPANNING,
    CT_EASTPANNING,
    CT_NORTHPANNING,
    CT_NORTHEASTPANNING,
    CT_NORTHWESTPANNING,
    CT_SOUTHPANNING,
    CT_SOUTHEASTPANNING,
    CT_SOUTHWESTPANNING,
    CT_WESTPANNING,
    CT_MOVE,
    CT_VERTICALTEXT,
    CT_CELL,
    CT_CONTEXTMENU,
    CT_ALIAS,
    CT_PROGRESS,
    CT_NODROP,
    CT_COPY,
    CT_NONE,
    CT_NOTALLOWED,
    CT_ZOOMIN,
    CT_ZOOMOUT,
    CT_GRAB,
    CT_GRABBING,
    CT_CUSTOM
} cef_cursor_type_t;

typedef enum {
    JSDIALOGTYPE_ALERT = 0,
    JSDIALOGTYPE_CONFIRM,
    JSDIALOGTYPE_PROMPT
} cef_jsdialog_type_t;

typedef enum {
    WOD_UNKNOWN = 0,
    WOD_CURRENT_TAB,
    WOD_SINGLETON_TAB,
    WOD_NEW_FOREGROUND_TAB,
    WOD_NEW_BACKGROUND_TAB,
    WOD_NEW_POPUP,
    WOD_NEW_WINDOW,
    WOD_SAVE_TO_DISK,
    WOD_OFF_THE_RECORD,
    WOD_IGNORE_ACTION
} cef_window_open_disposition_t;

typedef enum {
    KEYEVENT_RAWKEYDOWN = 0,
    KEYEVENT_KEYDOWN,
    KEYEVENT_KEYUP,
    KEYEVENT_CHAR
} cef_key_event_type_t;

typedef enum { MBT_LEFT = 0, MBT_MIDDLE, MBT_RIGHT } cef_mouse_button_type_t;

// Single bits to be joined with |: shift and control together are 2 | 4 = 6. Test them with &,
// because other bits such as caps lock may be set at the same time.
typedef enum {
    EVENTFLAG_NONE = 0,
    EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
    EVENTFLAG_SHIFT_DOWN = 1 << 1,
    EVENTFLAG_CONTROL_DOWN = 1 << 2,
    EVENTFLAG_ALT_DOWN = 1 << 3,
    EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
    EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
    EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
    EVENTFLAG_COMMAND_DOWN = 1 << 7,
    EVENTFLAG_NUM_LOCK_ON = 1 << 8,
    EVENTFLAG_IS_KEY_PAD = 1 << 9,
    EVENTFLAG_IS_LEFT = 1 << 10,
    EVENTFLAG_IS_RIGHT = 1 << 11
} cef_event_flags_t;

typedef enum { FOCUS_SOURCE_NAVIGATION = 0, FOCUS_SOURCE_SYSTEM } cef_focus_source_t;

// Two parts in one number: the low 8 bits hold one source value and the rest are flag bits. Mask
// with TT_SOURCE_MASK and compare for equality, since sources are not bits: TT_LINK is 0, and 7
// contains the bits of 3 and 4. For example, 0x01000008 is a reload with the forward/back flag.
typedef enum {
    TT_LINK = 0,
    TT_EXPLICIT = 1,
    TT_AUTO_SUBFRAME = 3,
    TT_MANUAL_SUBFRAME = 4,
    TT_FORM_SUBMIT = 7,
    TT_RELOAD = 8,
    TT_SOURCE_MASK = 0xFF,
    TT_BLOCKED_FLAG = 0x00800000,
    TT_FORWARD_BACK_FLAG = 0x01000000,
    TT_CHAIN_START_FLAG = 0x10000000,
    TT_CHAIN_END_FLAG = 0x20000000,
    TT_CLIENT_REDIRECT_FLAG = 0x40000000,
    // Too large for a signed 32-bit int, so whether it reads as negative depends on the enum's
    // underlying type. Tests with & work either way; comparisons with < or > do not.
    TT_SERVER_REDIRECT_FLAG = 0x80000000,
    // The client and server redirect flags together, 0x40000000 | 0x80000000, so a non-zero result
    // of & means a redirect of either kind.
    TT_IS_REDIRECT_MASK = 0xC0000000,
    TT_QUALIFIER_MASK = 0xFFFFFF00
} cef_transition_type_t;

// Network error codes (the subset this engine produces, plus the ones applications name).
typedef enum {
    ERR_NONE = 0,
    ERR_IO_PENDING = -1,
    ERR_FAILED = -2,
    ERR_ABORTED = -3,
    ERR_INVALID_ARGUMENT = -4,
    ERR_INVALID_HANDLE = -5,
    ERR_FILE_NOT_FOUND = -6,
    ERR_TIMED_OUT = -7,
    ERR_FILE_TOO_BIG = -8,
    ERR_UNEXPECTED = -9,
    ERR_ACCESS_DENIED = -10,
    ERR_NOT_IMPLEMENTED = -11,
    ERR_CONNECTION_CLOSED = -100,
    ERR_CONNECTION_RESET = -101,
    ERR_CONNECTION_REFUSED = -102,
    ERR_CONNECTION_ABORTED = -103,
    ERR_CONNECTION_FAILED = -104,
    ERR_NAME_NOT_RESOLVED = -105,
    ERR_INTERNET_DISCONNECTED = -106,
    ERR_SSL_PROTOCOL_ERROR = -107,
    ERR_ADDRESS_INVALID = -108,
    ERR_ADDRESS_UNREACHABLE = -109,
    ERR_SSL_CLIENT_AUTH_CERT_NEEDED = -110,
    ERR_TUNNEL_CONNECTION_FAILED = -111,
    ERR_NO_SSL_VERSIONS_ENABLED = -112,
    ERR_SSL_VERSION_OR_CIPHER_MISMATCH = -113,
    ERR_SSL_RENEGOTIATION_REQUESTED = -114,
    ERR_CERT_COMMON_NAME_INVALID = -200,
    // The certificate errors run downwards from here, so a range test reads code <= ERR_CERT_BEGIN
    // && code >= ERR_CERT_END. It also accepts -209, which has no name here.
    ERR_CERT_BEGIN = ERR_CERT_COMMON_NAME_INVALID,
    ERR_CERT_DATE_INVALID = -201,
    ERR_CERT_AUTHORITY_INVALID = -202,
    ERR_CERT_CONTAINS_ERRORS = -203,
    ERR_CERT_NO_REVOCATION_MECHANISM = -204,
    ERR_CERT_UNABLE_TO_CHECK_REVOCATION = -205,
    ERR_CERT_REVOKED = -206,
    ERR_CERT_INVALID = -207,
    ERR_CERT_WEAK_SIGNATURE_ALGORITHM = -208,
    ERR_CERT_NON_UNIQUE_NAME = -210,
    ERR_CERT_WEAK_KEY = -211,
    ERR_CERT_NAME_CONSTRAINT_VIOLATION = -212,
    ERR_CERT_VALIDITY_TOO_LONG = -213,
    // Inclusive: it equals the last certificate error. A new code below -213 has to move this
    // marker, or range tests will miss it.
    ERR_CERT_END = ERR_CERT_VALIDITY_TOO_LONG,
    ERR_INVALID_URL = -300,
    ERR_DISALLOWED_URL_SCHEME = -301,
    ERR_UNKNOWN_URL_SCHEME = -302,
    ERR_TOO_MANY_REDIRECTS = -310,
    ERR_UNSAFE_REDIRECT = -311,
    ERR_UNSAFE_PORT = -312,
    ERR_INVALID_RESPONSE = -320,
    ERR_INVALID_CHUNKED_ENCODING = -321,
    ERR_METHOD_NOT_SUPPORTED = -322,
    ERR_UNEXPECTED_PROXY_AUTH = -323,
    ERR_EMPTY_RESPONSE = -324,
    ERR_RESPONSE_HEADERS_TOO_BIG = -325,
    ERR_CACHE_MISS = -400,
    ERR_INSECURE_RESPONSE = -501
} cef_errorcode_t;

typedef enum {
    V8_ACCESS_CONTROL_DEFAULT = 0,
    V8_ACCESS_CONTROL_ALL_CAN_READ = 1,
    V8_ACCESS_CONTROL_ALL_CAN_WRITE = 1 << 1,
    V8_ACCESS_CONTROL_PROHIBITS_OVERWRITING = 1 << 2
} cef_v8_accesscontrol_t;

// Bits to be joined: read-only and not deletable is 1 | 4 = 5. Zero leaves a property with none of
// these restrictions.
typedef enum {
    V8_PROPERTY_ATTRIBUTE_NONE = 0,
    V8_PROPERTY_ATTRIBUTE_READONLY = 1 << 0,
    V8_PROPERTY_ATTRIBUTE_DONTENUM = 1 << 1,
    V8_PROPERTY_ATTRIBUTE_DONTDELETE = 1 << 2
} cef_v8_propertyattribute_t;

typedef enum {
    VTYPE_INVALID = 0,
    VTYPE_NULL,
    VTYPE_BOOL,
    VTYPE_INT,
    VTYPE_DOUBLE,
    VTYPE_STRING,
    VTYPE_BINARY,
    VTYPE_DICTIONARY,
    VTYPE_LIST
} cef_value_type_t;

// Cancel is the zero value, so a zero-initialised result stops the request rather than letting it
// go on.
typedef enum { RV_CANCEL = 0, RV_CONTINUE, RV_CONTINUE_ASYNC } cef_return_value_t;

typedef enum {
    UR_FLAG_NONE = 0,
    UR_FLAG_SKIP_CACHE = 1 << 0,
    UR_FLAG_ONLY_FROM_CACHE = 1 << 1,
    UR_FLAG_DISABLE_CACHE = 1 << 2,
    UR_FLAG_ALLOW_STORED_CREDENTIALS = 1 << 3,
    UR_FLAG_REPORT_UPLOAD_PROGRESS = 1 << 4,
    UR_FLAG_NO_DOWNLOAD_DATA = 1 << 5,
    UR_FLAG_NO_RETRY_ON_5XX = 1 << 6,
    UR_FLAG_STOP_ON_REDIRECT = 1 << 7
} cef_urlrequest_flags_t;

typedef enum {
    UR_UNKNOWN = 0,
    UR_SUCCESS,
    UR_IO_PENDING,
    UR_CANCELED,
    UR_FAILED
} cef_urlrequest_status_t;

typedef enum { PDE_TYPE_EMPTY = 0, PDE_TYPE_BYTES, PDE_TYPE_FILE } cef_postdataelement_type_t;

typedef enum {
    RT_MAIN_FRAME = 0,
    RT_SUB_FRAME,
    RT_STYLESHEET,
    RT_SCRIPT,
    RT_IMAGE,
    RT_FONT_RESOURCE,
    RT_SUB_RESOURCE,
    RT_OBJECT,
    RT_MEDIA,
    RT_WORKER,
    RT_SHARED_WORKER,
    RT_PREFETCH,
    RT_FAVICON,
    RT_XHR,
    RT_PING,
    RT_SERVICE_WORKER,
    RT_CSP_REPORT,
    RT_PLUGIN_RESOURCE
} cef_resource_type_t;

typedef enum {
    REFERRER_POLICY_CLEAR_REFERRER_ON_TRANSITION_FROM_SECURE_TO_INSECURE = 0,
    // Shares the value 0 with the name above, so a switch can have a case for just one of them.
    REFERRER_POLICY_DEFAULT = 0,
    REFERRER_POLICY_NO_REFERRER = 6
} cef_referrer_policy_t;

typedef enum {
    CEF_COOKIE_SAME_SITE_UNSPECIFIED = 0,
    CEF_COOKIE_SAME_SITE_NO_RESTRICTION,
    CEF_COOKIE_SAME_SITE_LAX_MODE,
    CEF_COOKIE_SAME_SITE_STRICT_MODE
} cef_cookie_same_site_t;

// Starts at -1 so that the numeric order follows the priority and a zero-initialised value is
// medium.
typedef enum {
    CEF_COOKIE_PRIORITY_LOW = -1,
    CEF_COOKIE_PRIORITY_MEDIUM = 0,
    CEF_COOKIE_PRIORITY_HIGH = 1
} cef_cookie_priority_t;

typedef enum {
    CEF_TEXT_INPUT_MODE_DEFAULT = 0,
    CEF_TEXT_INPUT_MODE_NONE,
    CEF_TEXT_INPUT_MODE_TEXT,
    CEF_TEXT_INPUT_MODE_TEL,
    CEF_TEXT_INPUT_MODE_URL,
    CEF_TEXT_INPUT_MODE_EMAIL,
    CEF_TEXT_INPUT_MODE_NUMERIC,
    CEF_TEXT_INPUT_MODE_DECIMAL,
    CEF_TEXT_INPUT_MODE_SEARCH
} cef_text_input_mode_t;

typedef enum {
    DRAG_OPERATION_NONE = 0,
    DRAG_OPERATION_COPY = 1,
    DRAG_OPERATION_LINK = 2,
    DRAG_OPERATION_MOVE = 16,
    // Sets the whole 32 bits, including ones without a name here, such as 4 and 8. Check for one
    // operation with & and not with ==.
    DRAG_OPERATION_EVERY = 0xFFFFFFFF
} cef_drag_operations_mask_t;

// Bits, because one certificate can have several problems: a wrong name and a bad date together
// give 1 | 2 = 3.
typedef enum {
    CERT_STATUS_NONE = 0,
    CERT_STATUS_COMMON_NAME_INVALID = 1 << 0,
    CERT_STATUS_DATE_INVALID = 1 << 1,
    CERT_STATUS_AUTHORITY_INVALID = 1 << 2
} cef_cert_status_t;

typedef enum {
    SSL_CONNECTION_VERSION_UNKNOWN = 0,
    SSL_CONNECTION_VERSION_TLS1_2 = 5,
    SSL_CONNECTION_VERSION_TLS1_3 = 6
} cef_ssl_version_t;

// The two non-zero values are separate bits, so a page with both kinds of insecure content has the
// value 3.
typedef enum {
    SSL_CONTENT_NORMAL_CONTENT = 0,
    SSL_CONTENT_DISPLAYED_INSECURE_CONTENT = 1,
    SSL_CONTENT_RAN_INSECURE_CONTENT = 2
} cef_ssl_content_status_t;

// Joined with | into one number: standard, secure and CORS-enabled is 1 | 8 | 16 = 25.
typedef enum {
    CEF_SCHEME_OPTION_NONE = 0,
    CEF_SCHEME_OPTION_STANDARD = 1 << 0,
    CEF_SCHEME_OPTION_LOCAL = 1 << 1,
    CEF_SCHEME_OPTION_DISPLAY_ISOLATED = 1 << 2,
    CEF_SCHEME_OPTION_SECURE = 1 << 3,
    CEF_SCHEME_OPTION_CORS_ENABLED = 1 << 4,
    CEF_SCHEME_OPTION_CSP_BYPASSING = 1 << 5,
    CEF_SCHEME_OPTION_FETCH_ENABLED = 1 << 6
} cef_scheme_options_t;

typedef enum {
    MENUITEMTYPE_NONE = 0,
    MENUITEMTYPE_COMMAND,
    MENUITEMTYPE_CHECK,
    MENUITEMTYPE_RADIO,
    MENUITEMTYPE_SEPARATOR,
    MENUITEMTYPE_SUBMENU
} cef_menu_item_type_t;

// Names the interface classes use for the enums.
typedef cef_log_severity_t cef_log_severity;
typedef cef_termination_status_t TerminationStatus;

// ---------------------------------------------------------------------------------------------
// Plain structs

struct CefCompositionUnderline {
    CefRange range;
    cef_color_t color = 0;
    cef_color_t background_color = 0;
    int thick = 0;
    int style = 0;
};

struct CefKeyEvent {
    cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
    uint32_t modifiers = 0;
    int windows_key_code = 0;
    int native_key_code = 0;
    int is_system_key = 0;
    // Holds one UTF-16 unit, so a character beyond U+FFFF does not fit into a single event.
    char16 character = 0;
    char16 unmodified_character = 0;
    int focus_on_editable_field = 0;
};

struct CefMouseEvent {
    int x = 0;
    int y = 0;
    uint32_t modifiers = 0;
};

struct CefCursorInfo {
    CefPoint hotspot;
    float image_scale_factor = 1.0f;
    // A plain pointer that this struct does not free; copying the struct copies the pointer, not
    // the pixels behind it.
    void* buffer = nullptr;
    CefSize size;
};

struct CefScreenInfo {
    float device_scale_factor = 1.0f;
    // Goes with the next field: three colour components of 8 bits make 24. Change the two
    // together.
    int depth = 24;
    int depth_per_component = 8;
    int is_monochrome = 0;
    // Both rectangles start out empty, so whoever fills this struct has to set them to describe a
    // usable screen.
    CefRect rect;
    CefRect available_rect;
};

struct CefPopupFeatures {
    // Each position and size has its own Set member, so that a requested value of 0 can be told
    // from no request.
    int x = 0, xSet = 0, y = 0, ySet = 0, width = 0, widthSet = 0, height = 0, heightSet = 0;
    int menuBarVisible = 1, statusBarVisible = 1, toolBarVisible = 1, scrollbarsVisible = 1;
};

// Windowless browsers only: the parent and position members are kept for the application's
// sake and not used.
struct CefWindowInfo {
    void* parent_window = nullptr;
    int windowless_rendering_enabled = 0;
    int shared_texture_enabled = 0;
    int external_begin_frame_enabled = 0;
    CefString window_name;
    uint32_t style = 0;
    uint32_t ex_style = 0;
    int x = 0, y = 0, width = 0, height = 0;
    void* menu = nullptr;
    void* window = nullptr;
    // Sets these two members and leaves the size and the other options as they were.
    void SetAsWindowless(void* parent) {
        windowless_rendering_enabled = 1;
        parent_window = parent;
    }
};

struct CefBrowserSettings {
    // Taken from the layout seen by the code that creates the struct, so it changes when members
    // are added and the application is rebuilt.
    size_t size = sizeof(CefBrowserSettings);
    int windowless_frame_rate = 0;
    CefString standard_font_family, fixed_font_family, serif_font_family, sans_serif_font_family,
        cursive_font_family, fantasy_font_family;
    int default_font_size = 0, default_fixed_font_size = 0, minimum_font_size = 0,
        minimum_logical_font_size = 0;
    CefString default_encoding;
    cef_state_t remote_fonts = STATE_DEFAULT;
    cef_state_t javascript = STATE_DEFAULT;
    cef_state_t javascript_close_windows = STATE_DEFAULT;
    cef_state_t javascript_access_clipboard = STATE_DEFAULT;
    cef_state_t javascript_dom_paste = STATE_DEFAULT;
    cef_state_t plugins = STATE_DEFAULT;
    cef_state_t universal_access_from_file_urls = STATE_DEFAULT;
    cef_state_t file_access_from_file_urls = STATE_DEFAULT;
    cef_state_t web_security = STATE_DEFAULT;
    cef_state_t image_loading = STATE_DEFAULT;
    cef_state_t image_shrink_standalone_to_fit = STATE_DEFAULT;
    cef_state_t text_area_resize = STATE_DEFAULT;
    cef_state_t tab_to_links = STATE_DEFAULT;
    cef_state_t local_storage = STATE_DEFAULT;
    cef_state_t databases = STATE_DEFAULT;
    cef_state_t application_cache = STATE_DEFAULT;
    cef_state_t webgl = STATE_DEFAULT;
    // Zero in the ARGB layout above is black with alpha 0, that is, fully transparent.
    cef_color_t background_color = 0;
    CefString accept_language_list;
};

// Holds CefString members, so it must be reset by assigning a fresh CefSettings; clearing it with
// memset would overwrite live string objects and the size member.
struct CefSettings {
    size_t size = sizeof(CefSettings);
    int no_sandbox = 0;
    CefString browser_subprocess_path;
    CefString framework_dir_path;
    CefString main_bundle_path;
    int multi_threaded_message_loop = 0;
    int external_message_pump = 0;
    int windowless_rendering_enabled = 0;
    int command_line_args_disabled = 0;
    CefString cache_path;
    CefString root_cache_path;
    CefString user_data_path;
    int persist_session_cookies = 0;
    int persist_user_preferences = 0;
    CefString user_agent;
    CefString product_version;
    CefString locale;
    CefString log_file;
    cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
    CefString javascript_flags;
    CefString resources_dir_path;
    CefString locales_dir_path;
    int pack_loading_disabled = 0;
    int remote_debugging_port = 0;
    int uncaught_exception_stack_size = 0;
    int ignore_certificate_errors = 0;
    cef_color_t background_color = 0;
    CefString accept_language_list;
    CefString application_client_id_for_file_scanning;
};

// Mirrors the URL parts that CefParseURL fills.
struct CefURLParts {
    // CefCreateURL prefers this over the other parts. To change one part of a parsed URL and
    // rebuild it, clear spec first, or the old URL comes back.
    CefString spec;
    CefString scheme;
    CefString username;
    CefString password;
    CefString host;
    // Text and not a number, so that an absent port can be told from port 0.
    CefString port;
    CefString origin;
    CefString path;
    CefString query;
    CefString fragment;
};

// Parses an absolute URL. Accepts "scheme:" followed by anything for schemes without an
// authority (about:, data:, javascript:, mailto:), and "scheme://authority[/path][?query][#frag]"
// otherwise. The spec (whole URL) it fills is canonical: scheme and host lower-case, the default
// port of http (80), https (443), ws (80), wss (443) and ftp (21) dropped, "/" for an empty path of
// a URL with an authority, and characters outside the printable ASCII range, spaces, '"', '<',
// '>', '`', '{' and '}' in the path, query and fragment percent-encoded as UTF-8 bytes (existing
// "%XX" sequences are kept). "." and ".." path segments are resolved. Returns false for a text
// without a valid scheme, a scheme that needs an authority but has an empty host, a host with
// forbidden characters, or a port that is not a number from 0 to 65535.
bool CefParseURL(const CefString& url, CefURLParts& parts);
// Builds a URL from parts (spec wins when it is set). Returns false without scheme or host.
bool CefCreateURL(const CefURLParts& parts, CefString& url);
// Scheme and host (and a port other than the default) of a URL with an authority, for showing
// where a dialog comes from: "https://example.com", "http://a.b:81"; other URLs unchanged.
CefString CefFormatUrlForSecurityDisplay(const CefString& origin_url);
CefString CefURIEncode(const CefString& text, bool use_plus);
// The rule is a plain int, and this header defines no names for its values.
CefString CefURIDecode(const CefString& text, bool convert_to_utf8, int unescape_rule);
