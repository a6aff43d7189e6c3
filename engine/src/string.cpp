// Strings, time conversion and small text helpers.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/src/internal.h"

namespace engine_impl {

namespace {
// Covers both halves of a pair: D800 to DBFF come first, DC00 to DFFF second.
bool IsSurrogate(uint32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// The code point at s[i], joining a surrogate pair (i then moves past its first half); a lone
// surrogate comes back as it is.
uint32_t NextCodePoint(const std::u16string& s, size_t& i) {
    uint32_t c = s[i];
    // The length test must come before s[i + 1] is read, since a first half can be the last unit
    // of the text.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
        // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        // Leaves i on the second half; the caller's own ++i then steps past the pair.
        ++i;
    }
    return c;
}
}  // namespace

// Encodes code point by code point. Since lone surrogates are replaced first, the result is
// well-formed UTF-8 for any input.
std::string Utf16ToUtf8(const std::u16string& s) {
    std::string out;
    // A lower bound, as each unit yields at least one byte; the string grows when the text is not
    // plain ASCII.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = NextCodePoint(s, i);
        if (IsSurrogate(c))
            c = 0xFFFD;  // a lone surrogate
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // Two bytes with 5 and 6 payload bits: U+00E9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Three bytes with 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            // Four bytes with 3, 6, 6 and 6 bits: U+1F600 becomes F0 9F 98 80.
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The reverse of NextCodePoint: 0x1F600 less 0x10000 is 0xF600, which splits into D83D and DE00.
// The caller must keep c at or below 0x10FFFF, or the first half would leave its range.
static void AppendCodePoint(std::u16string& out, uint32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

// Decodes UTF-8; each malformed sequence becomes U+FFFD. Returns false when there was one.
static bool DecodeUtf8(const char* p, size_t n, std::u16string& out) {
    // The text is appended to out, so callers pass an empty string or clear it first.
    bool valid = true;
    // Unsigned bytes keep values from 0x80 up positive in the comparisons and shifts below.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
    size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int extra = 0;
        uint32_t c = 0;
        // The smallest value that needs this many bytes. It exposes overlong forms: C0 80 decodes
        // to 0, which is below 0x80 and is refused.
        uint32_t min = 0;
        if ((b & 0xE0) == 0xC0) {
            extra = 1;
            c = b & 0x1F;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            c = b & 0x0F;
            min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            c = b & 0x07;
            min = 0x10000;
        } else {
            // The byte cannot start a sequence: it is a stray continuation byte or lies above F7.
            out.push_back(0xFFFD);
            valid = false;
            ++i;
            continue;
        }
        // The last continuation byte must still lie inside the input; the loop below reads nothing
        // when it does not.
        bool ok = i + static_cast<size_t>(extra) < n;
        for (int k = 1; ok && k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                ok = false;
            } else {
                c = (c << 6) | (s[i + k] & 0x3F);
            }
        }
        // Besides broken and overlong sequences, this refuses values past the Unicode range and
        // surrogates encoded as UTF-8.
        if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(0xFFFD);
            valid = false;
            // Skips just the lead byte, so the bytes after it get another chance: E2 41 gives
            // U+FFFD and then "A". A cut-off E2 82 at the end gives two U+FFFD.
            ++i;
            continue;
        }
        AppendCodePoint(out, c);
        i += extra + 1;
    }
    return valid;
}

std::u16string Utf8ToUtf16(const std::string& s) {
    std::u16string out;
    // The validity result is dropped; malformed input still yields text, with U+FFFD in the bad
    // places.
    DecodeUtf8(s.data(), s.size(), out);
    return out;
}

std::string Lower(std::string s) {
    // Only ASCII letters change, whatever the locale, so the bytes of multi-byte UTF-8 characters
    // stay intact.
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    // e is the index of the last kept character, hence the + 1: for "  ab " b is 2, e is 3 and the
    // length is 2.
    return s.substr(b, e - b + 1);
}

std::string Format(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    // vsnprintf returns the full length without the terminator even when the text was cut, which
    // gives the size for the second attempt.
    int n = vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    if (n < 0)
        return std::string();
    // Strictly less, because the terminator needs a place too: up to 1023 characters fit.
    if (static_cast<size_t>(n) < sizeof(buf))
        return std::string(buf, n);
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first pass used up the argument list, so it has to be started again.
    va_start(ap, format);
    vsnprintf(&big[0], big.size(), format, ap);
    va_end(ap);
    // Drops the extra place that was reserved for the terminator.
    big.resize(n);
    return big;
}

// Returns string literals, so the pointer stays valid and must not be freed. Codes not listed
// share the name in the default case.
const char* ErrorName(int code) {
    switch (code) {
        case ERR_NONE:
            return "OK";
        case ERR_FAILED:
            return "net::ERR_FAILED";
        case ERR_ABORTED:
            return "net::ERR_ABORTED";
        case ERR_INVALID_ARGUMENT:
            return "net::ERR_INVALID_ARGUMENT";
        case ERR_FILE_NOT_FOUND:
            return "net::ERR_FILE_NOT_FOUND";
        case ERR_TIMED_OUT:
            return "net::ERR_TIMED_OUT";
        case ERR_ACCESS_DENIED:
            return "net::ERR_ACCESS_DENIED";
        case ERR_CONNECTION_REFUSED:
            return "net::ERR_CONNECTION_REFUSED";
        case ERR_CONNECTION_FAILED:
            return "net::ERR_CONNECTION_FAILED";
        case ERR_NAME_NOT_RESOLVED:
            return "net::ERR_NAME_NOT_RESOLVED";
        case ERR_INTERNET_DISCONNECTED:
            return "net::ERR_INTERNET_DISCONNECTED";
        case ERR_CERT_COMMON_NAME_INVALID:
            return "net::ERR_CERT_COMMON_NAME_INVALID";
        case ERR_CERT_DATE_INVALID:
            return "net::ERR_CERT_DATE_INVALID";
        case ERR_CERT_AUTHORITY_INVALID:
            return "net::ERR_CERT_AUTHORITY_INVALID";
        case ERR_CERT_INVALID:
            return "net::ERR_CERT_INVALID";
        case ERR_INVALID_URL:
            return "net::ERR_INVALID_URL";
        case ERR_UNKNOWN_URL_SCHEME:
            return "net::ERR_UNKNOWN_URL_SCHEME";
        case ERR_TOO_MANY_REDIRECTS:
            return "net::ERR_TOO_MANY_REDIRECTS";
        case ERR_INVALID_RESPONSE:
            return "net::ERR_INVALID_RESPONSE";
        case ERR_EMPTY_RESPONSE:
            return "net::ERR_EMPTY_RESPONSE";
        default:
            return "net::ERR_UNEXPECTED";
    }
}

}  // namespace engine_impl

using engine_impl::Utf16ToUtf8;
using engine_impl::Utf8ToUtf16;

// ---- CefString -------------------------------------------------------------------------------

CefString::CefString(const char* utf8) {
    // Null gives an empty string. strlen ends at the first NUL; the overload with a length keeps
    // NULs inside the text.
    if (utf8)
        FromString(utf8, strlen(utf8));
}
CefString::CefString(const char* utf8, size_t length) {
    if (utf8)
        FromString(utf8, length);
}
CefString::CefString(const std::string& utf8) {
    FromString(utf8);
}
CefString::CefString(const char16* utf16) {
    if (utf16)
        str_ = std::u16string(utf16);
}
CefString::CefString(const char16* utf16, size_t length) {
    if (utf16)
        str_.assign(utf16, length);
}
CefString::CefString(const wchar_t* wide) {
    if (wide)
        FromWString(std::wstring(wide));
}
CefString::CefString(const std::wstring& wide) {
    FromWString(wide);
}

std::string CefString::ToString() const {
    return Utf16ToUtf8(str_);
}

std::wstring CefString::ToWString() const {
    std::wstring out;
    // With a 2-byte wchar_t the UTF-16 units are copied as they are. Otherwise each pair is joined
    // into one wide character, and a lone surrogate is passed through.
    if (sizeof(wchar_t) == 2) {
        out.assign(str_.begin(), str_.end());
        return out;
    }
    for (size_t i = 0; i < str_.size(); ++i)
        out.push_back(static_cast<wchar_t>(engine_impl::NextCodePoint(str_, i)));
    return out;
}

bool CefString::FromString(const std::string& utf8) {
    return FromString(utf8.data(), utf8.size());
}

bool CefString::FromString(const char* utf8, size_t length) {
    str_.clear();
    // False reports malformed input, but str_ then still holds the decoded text with its
    // replacements.
    return engine_impl::DecodeUtf8(utf8, length, str_);
}

bool CefString::FromWString(const std::wstring& wide) {
    str_.clear();
    for (wchar_t w : wide) {
        uint32_t c = static_cast<uint32_t>(w);
        if (sizeof(wchar_t) == 2) {
            str_.push_back(static_cast<char16_t>(c));
        } else {
            // The cast to unsigned makes a negative wchar_t very large, so it too is replaced by
            // U+FFFD.
            engine_impl::AppendCodePoint(str_, c > 0x10FFFF ? 0xFFFD : c);
        }
    }
    return true;
}

bool CefString::FromASCII(const char* ascii) {
    str_.clear();
    if (!ascii)
        return true;
    for (const char* p = ascii; *p; ++p)
        str_.push_back(static_cast<unsigned char>(*p));
    return true;
}

int cef_string_ascii_to_utf16(const char* src, size_t src_len, cef_string_t* output) {
    if (!output)
        return 0;
    std::u16string s;
    s.reserve(src_len);
    for (size_t i = 0; src && i < src_len; ++i)
        s.push_back(static_cast<unsigned char>(src[i]));
    *output = CefString(std::move(s));
    return 1;
}

int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_t* output) {
    if (!output)
        return 0;
    // A null source counts as empty and succeeds. For malformed input the result is 0, although
    // the output has been filled.
    return output->FromString(src ? src : "", src ? src_len : 0) ? 1 : 0;
}

int cef_string_utf16_to_utf8(const char16* src, size_t src_len, std::string* output) {
    if (!output)
        return 0;
    std::u16string s(src ? src : u"", src ? src_len : 0);
    *output = Utf16ToUtf8(s);
    // Only a lone surrogate makes the text malformed; a pair is one character.
    for (size_t i = 0; i < s.size(); ++i) {
        // The output is already written at this point; 0 only reports that it contains a
        // replacement.
        if (engine_impl::IsSurrogate(engine_impl::NextCodePoint(s, i)))
            return 0;
    }
    return 1;
}

// ---- Time ------------------------------------------------------------------------------------

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
static int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day comes last.
    y -= m <= 2;
    // Rounds down for negative years too. An era is 400 years or 146097 days, after which the
    // calendar repeats.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March: 1 January has month index 10, and (153 * 10 + 2) / 5 =
    // 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01, so that 1970-01-01 gives 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

static void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    // Undoes DaysFromCivil step by step, starting by moving day 0 back to 0000-03-01.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. For day 0 doe is 135080, and (135080 - 92 +
    // 3 - 0) / 365 gives year 369 of the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February go back to the following calendar year: for day 0, 1969 becomes 1970.
    y = static_cast<int>(yy + (m <= 2));
}

int cef_time_to_doublet(const cef_time_t* t, double* time) {
    if (!t || !time)
        return 0;
    if (t->month < 1 || t->month > 12 || t->day_of_month < 1 || t->day_of_month > 31 ||
        t->hour < 0 || t->hour > 23 || t->minute < 0 || t->minute > 59 || t->second < 0 ||
        t->second > 60 || t->millisecond < 0 || t->millisecond > 999) {
        *time = 0;
        return 0;
    }
    // A leap second counts as second 59, so 23:59:60 does not run into the next day.
    int second = t->second > 59 ? 59 : t->second;
    int64_t days = DaysFromCivil(t->year, static_cast<unsigned>(t->month),
                                 static_cast<unsigned>(t->day_of_month));
    double secs = static_cast<double>(days) * 86400.0 + t->hour * 3600.0 + t->minute * 60.0 +
                  second + t->millisecond / 1000.0;
    *time = secs;
    return 1;
}

int cef_time_from_doublet(double time, cef_time_t* t) {
    if (!t)
        return 0;
    // Beyond this the whole seconds no longer fit the integer arithmetic below (and the year
    // no longer fits its field).
    const double kLimit = 8.64e15;
    // The finite test also catches NaN, for which the comparison with the limit would be false.
    if (!std::isfinite(time) || std::fabs(time) > kLimit) {
        *t = cef_time_t();
        return 0;
    }
    // Rounding down keeps the milliseconds positive before 1970: -0.25 becomes second -1 plus 750
    // ms, which is 23:59:59.750 on 31 December 1969.
    double whole = std::floor(time);
    int64_t secs = static_cast<int64_t>(whole);
    int ms = static_cast<int>(std::lround((time - whole) * 1000.0));
    // Rounding can reach a full second: 1.9996 gives 1000 ms, which is carried to make 2.000.
    if (ms >= 1000) {
        ms -= 1000;
        secs += 1;
    }
    // Division that rounds down for negative values: second -1 belongs to day -1, and the
    // remainder is then 86399 instead of negative.
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    int64_t rem = secs - days * 86400;
    int y, m, d;
    CivilFromDays(days, y, m, d);
    t->year = y;
    t->month = m;
    t->day_of_month = d;
    // days % 7 lies between -6 and 6; adding 11 makes it positive and shifts by 4, as 11 % 7 is 4.
    // Day 0 gives 4 with Sunday as 0, and day -1 gives 3.
    t->day_of_week = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    t->hour = static_cast<int>(rem / 3600);
    t->minute = static_cast<int>((rem % 3600) / 60);
    t->second = static_cast<int>(rem % 60);
    t->millisecond = ms;
    return 1;
}

int cef_time_now(cef_time_t* t) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // No time zone is applied, so the fields are in UTC.
    return cef_time_from_doublet(static_cast<double>(us) / 1e6, t);
}

// ---- Version ---------------------------------------------------------------------------------

namespace engine_impl {
std::string& ReportedApiHash() {
    // Returned by reference, so engine code can replace the hash that cef_api_hash reports.
    static std::string hash = CEF_API_HASH_PLATFORM;
    return hash;
}
}  // namespace engine_impl

const char* cef_api_hash(int entry) {
    if (entry == 2)
        return "stand-in";
    // The pointer refers to the stored string and is good only until that string is changed.
    return engine_impl::ReportedApiHash().c_str();
}

int cef_version_info(int entry) {
    switch (entry) {
        case 0:
            return CEF_VERSION_MAJOR;
        case 1:
            return 0;
        case 2:
            return CHROME_VERSION_MAJOR;
        case 3:
            return CHROME_VERSION_MINOR;
        case 4:
            return CHROME_VERSION_BUILD;
        case 5:
            return CHROME_VERSION_PATCH;
        default:
            return 0;
    }
}
