// URL parsing and canonical forms (see CefParseURL in cef_base.h).
#include <cctype>
#include <cstdlib>

#include "engine/src/internal.h"

namespace engine_impl {
namespace {

// Splits a URL into its parts and puts them back together in one canonical spelling. ParseUrl does
// the work: it takes the scheme first, lets the scheme decide whether an authority has to follow,
// then cuts userinfo, host, port, path, query and fragment and escapes or normalises what it
// keeps. The parse, create and display functions run their input through it and must test its
// valid flag before they use the result. The percent encoder and decoder at the end stand apart
// from parsing, the encoder borrowing just the escape writer.
bool IsStandardScheme(const std::string& s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Null means the scheme has no default port, as for file, so an explicit port is then kept in the
// canonical form.
const char* DefaultPort(const std::string& s) {
    if (s == "http" || s == "ws")
        return "80";
    if (s == "https" || s == "wss")
        return "443";
    if (s == "ftp")
        return "21";
    return nullptr;
}

void AppendEscaped(std::string& out, unsigned char c) {
    static const char* hex = "0123456789ABCDEF";
    out.push_back('%');
    // The high four bits come first: byte 0x2F is written as %2F.
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
}

// '%' is not in the set, so escapes already in the input pass through: "%20" stays "%20" and does
// not become "%2520".
bool NeedsEscape(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
           c == '}';
}

std::string Escape(const std::string& in, bool opaque) {
    std::string out;
    for (unsigned char c : in) {
        // Opaque text keeps its spaces, quotes and braces. The loop variable is unsigned so that
        // bytes from 0x80 up compare as large values and get escaped.
        bool escape = opaque ? (c < 0x20 || c >= 0x7F) : NeedsEscape(c);
        if (escape) {
            AppendEscaped(out, c);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Resolves dot segments with a stack: "/a/./b/../c" pushes a and b, pops b, pushes c and gives
// "/a/c". The path must begin with '/'.
std::string NormalizePath(const std::string& path) {
    std::vector<std::string> segs;
    size_t i = 1;  // path starts with '/'
    bool trailing = false;
    // The <= admits an empty segment after a final slash, so "/a/" yields "a" and "" and keeps its
    // slash.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string seg = path.substr(i, j - i);
        bool last = j == path.size();
        if (seg == "." || Lower(seg) == "%2e") {
            // A dot segment at the end leaves a directory, so "/a/b/.." becomes "/a/" and not
            // "/a".
            trailing = last;
        } else if (seg == ".." || Lower(seg) == "%2e%2e" || Lower(seg) == ".%2e" ||
                   Lower(seg) == "%2e.") {
            // A ".." at the root has nothing to drop and is ignored: "/../a" gives "/a".
            if (!segs.empty())
                segs.pop_back();
            trailing = last;
        } else {
            segs.push_back(seg);
            trailing = false;
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& s : segs)
        out += "/" + s;
    if (trailing || out.empty())
        out += "/";
    return out;
}

}  // namespace

// An early return leaves valid unset although scheme may already be filled in; the flag is set
// just before the two successful returns.
ParsedUrl ParseUrl(const std::string& raw) {
    ParsedUrl r;
    std::string url = Trim(raw);
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return r;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return r;
    }
    r.scheme = Lower(url.substr(0, colon));
    std::string rest = url.substr(colon + 1);
    bool standard = IsStandardScheme(r.scheme);
    if (standard) {
        for (char& c : rest) {
            if (c == '\\')
                c = '/';
        }
    }
    bool authority = rest.compare(0, 2, "//") == 0;
    // Standard schemes may omit or shorten the slashes: "http:example.com/a" is read as
    // "//example.com/a".
    if (!authority && standard) {
        size_t k = rest.find_first_not_of('/');
        rest = "//" + (k == std::string::npos ? std::string() : rest.substr(k));
        authority = true;
    }
    if (!authority) {
        // An opaque URL (about:, data:, mailto:, ...): the rest is the path.
        size_t hash = rest.find('#');
        if (hash != std::string::npos) {
            r.fragment = Escape(rest.substr(hash + 1), true);
            rest = rest.substr(0, hash);
        }
        r.path = Escape(rest, true);
        r.spec = r.scheme + ":" + r.path + (hash != std::string::npos ? "#" + r.fragment : "");
        r.valid = true;
        return r;
    }
    rest = rest.substr(2);
    size_t end = rest.find_first_of("/?#");
    std::string auth = rest.substr(0, end);
    std::string tail = end == std::string::npos ? std::string() : rest.substr(end);
    std::string userinfo;
    // The last '@' is the separator: "a@b@host" has userinfo "a@b" and host "host".
    size_t at = auth.rfind('@');
    if (at != std::string::npos) {
        userinfo = auth.substr(0, at);
        auth = auth.substr(at + 1);
    }
    std::string host = auth;
    std::string port;
    // Colons inside brackets belong to the address, so a port is sought just after the ']':
    // "[::1]:8080" gives host "[::1]" and port "8080".
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos)
            return r;
        std::string after = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return r;
            port = after.substr(1);
        }
    } else {
        size_t pc = host.rfind(':');
        if (pc != std::string::npos) {
            port = host.substr(pc + 1);
            host = host.substr(0, pc);
        }
    }
    for (unsigned char c : host) {
        if (c <= 0x20 || c == '<' || c == '>' || c == '^' || c == '|' || c == '%' || c == '"' ||
            c == '`' || c == '{' || c == '}' || c == '\\' || c >= 0x7F) {
            if (host[0] != '[')
                return r;
        }
    }
    host = Lower(host);
    if (host.empty() && standard && r.scheme != "file")
        return r;
    if (!port.empty()) {
        // Five digits at most keep the conversion below well within a long.
        if (port.size() > 5)
            return r;
        for (char c : port) {
            if (c < '0' || c > '9')
                return r;
        }
        long p = strtol(port.c_str(), nullptr, 10);
        if (p > 65535)
            return r;
        // Printing the number back drops leading zeros, so "0080" on http becomes "80", equals the
        // default and is removed.
        port = std::to_string(p);
        const char* def = DefaultPort(r.scheme);
        if (def && port == def)
            port.clear();
    }
    std::string path = tail;
    std::string query, fragment;
    bool hasQuery = false, hasFragment = false;
    // The fragment is cut before the query because a '?' after '#' belongs to the fragment:
    // "/a#b?c" has no query.
    size_t hash = path.find('#');
    if (hash != std::string::npos) {
        fragment = path.substr(hash + 1);
        path = path.substr(0, hash);
        hasFragment = true;
    }
    size_t q = path.find('?');
    if (q != std::string::npos) {
        query = path.substr(q + 1);
        path = path.substr(0, q);
        hasQuery = true;
    }
    if (path.empty())
        path = "/";
    // The path is "/" or starts with the slash that ended the authority, which is what
    // NormalizePath relies on.
    path = NormalizePath(Escape(path, false));
    r.userinfo = userinfo;
    r.host = host;
    r.port = port;
    r.path = path;
    r.query = Escape(query, false);
    r.fragment = Escape(fragment, false);
    std::string hostport = host + (port.empty() ? "" : ":" + port);
    r.origin = r.scheme + "://" + hostport + "/";
    r.spec = r.scheme + "://" + (userinfo.empty() ? "" : userinfo + "@") + hostport + r.path +
             (hasQuery ? "?" + r.query : "") + (hasFragment ? "#" + r.fragment : "");
    r.valid = true;
    return r;
}

}  // namespace engine_impl

bool CefParseURL(const CefString& url, CefURLParts& parts) {
    engine_impl::ParsedUrl p = engine_impl::ParseUrl(url.ToString());
    if (!p.valid)
        return false;
    // Clearing comes after the validity test, so a failed parse leaves the caller's parts
    // untouched.
    parts = CefURLParts();
    parts.spec = p.spec;
    parts.scheme = p.scheme;
    if (!p.userinfo.empty()) {
        // The first colon splits the userinfo: "u:p:q" gives username "u" and password "p:q".
        size_t c = p.userinfo.find(':');
        parts.username = p.userinfo.substr(0, c);
        if (c != std::string::npos)
            parts.password = p.userinfo.substr(c + 1);
    }
    parts.host = p.host;
    parts.port = p.port;
    parts.origin = p.origin;
    parts.path = p.path;
    parts.query = p.query;
    parts.fragment = p.fragment;
    return true;
}

// A non-empty spec wins and the other parts are ignored; otherwise scheme and host are required.
// On failure url is not changed.
bool CefCreateURL(const CefURLParts& parts, CefString& url) {
    if (!parts.spec.empty()) {
        engine_impl::ParsedUrl p = engine_impl::ParseUrl(parts.spec.ToString());
        if (!p.valid)
            return false;
        url = p.spec;
        return true;
    }
    if (parts.scheme.empty() || parts.host.empty())
        return false;
    std::string s = parts.scheme.ToString() + "://";
    // A password without a username is dropped.
    if (!parts.username.empty()) {
        s += parts.username.ToString();
        if (!parts.password.empty())
            s += ":" + parts.password.ToString();
        s += "@";
    }
    s += parts.host.ToString();
    if (!parts.port.empty())
        s += ":" + parts.port.ToString();
    std::string path = parts.path.ToString();
    if (path.empty() || path[0] != '/')
        path = "/" + path;
    s += path;
    if (!parts.query.empty())
        s += "?" + parts.query.ToString();
    if (!parts.fragment.empty())
        s += "#" + parts.fragment.ToString();
    // Parsing the assembled text checks the parts together and gives the same canonical spelling
    // as a spec would.
    engine_impl::ParsedUrl p = engine_impl::ParseUrl(s);
    if (!p.valid)
        return false;
    url = p.spec;
    return true;
}

CefString CefFormatUrlForSecurityDisplay(const CefString& origin_url) {
    engine_impl::ParsedUrl p = engine_impl::ParseUrl(origin_url.ToString());
    // Opaque URLs such as "about:blank" have no origin and come back as given, like text that does
    // not parse.
    if (!p.valid || p.origin.empty())
        return origin_url;
    return p.origin.substr(0, p.origin.size() - 1);
}

// A literal '+' is not in the kept set and becomes "%2B", so it stays distinct from a space
// written as '+'.
CefString CefURIEncode(const CefString& text, bool use_plus) {
    std::string out;
    for (unsigned char c : text.ToString()) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == '~';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ' && use_plus) {
            out.push_back('+');
        } else {
            engine_impl::AppendEscaped(out, c);
        }
    }
    return out;
}

CefString CefURIDecode(const CefString& text, bool convert_to_utf8, int unescape_rule) {
    std::string in = text.ToString();
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        // A '%' without two hex digits after it is copied as is, so "100%" survives.
        if (in[i] == '%' && i + 2 < in.size() && isxdigit(static_cast<unsigned char>(in[i + 1])) &&
            isxdigit(static_cast<unsigned char>(in[i + 2]))) {
            out.push_back(static_cast<char>(strtol(in.substr(i + 1, 2).c_str(), nullptr, 16)));
            // The decoded character is not looked at again: "%2541" gives "%41", not "A".
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}
