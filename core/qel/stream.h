#pragma once

// A small in-memory stream library: a stream buffer base, a string stream buffer whose
// storage is a qel::basic_string, and the stream classes over it. Used to compose short texts
// by inserting strings and integers and then taking the text. char only.

#include <cstdint>

#include "core/qel/string.h"

namespace qel {

class ios_base {
public:
    using iostate = int32_t;
    using openmode = int32_t;
    using seekdir = int32_t;

    static constexpr iostate goodbit = 0;
    static constexpr iostate failbit = 1;

    static constexpr openmode in = 8;
    static constexpr openmode out = 16;

    static constexpr seekdir beg = 0;
    static constexpr seekdir cur = 1;
    static constexpr seekdir end = 2;

    virtual ~ios_base() = default;
};

using streamsize = int64_t;
using streamoff = int64_t;
using streampos = int64_t;

template <typename C>
class basic_streambuf;
template <typename C>
class basic_stringbuf;
template <typename C>
class basic_ios;
template <typename C>
class basic_istream;
template <typename C>
class basic_ostream;
template <typename C>
class basic_iostream;
template <typename C>
class basic_stringstream;

// Stream buffer: a get area and a put area over storage the derived class provides.
// Characters travel as their unsigned byte value, end of file as -1.
template <>
class basic_streambuf<char> {
public:
    using char_type = char;
    using int_type = int32_t;
    using pos_type = int64_t;
    using off_type = int64_t;

    static constexpr int_type eof = -1;

    virtual ~basic_streambuf() = default;

    basic_streambuf* pubsetbuf(char* buffer, streamsize n) { return setbuf(buffer, n); }
    pos_type pubseekoff(off_type offset, ios_base::seekdir way,
                        ios_base::openmode mode = ios_base::in | ios_base::out) {
        return seekoff(offset, way, mode);
    }
    pos_type pubseekpos(pos_type position, ios_base::openmode mode = ios_base::in | ios_base::out) {
        return seekpos(position, mode);
    }
    int pubsync() { return sync(); }

    // Get side.
    streamsize in_avail() {
        return gptr_ < egptr_ ? static_cast<streamsize>(egptr_ - gptr_) : showmanyc();
    }
    int_type sgetc() { return gptr_ < egptr_ ? ToInt(*gptr_) : underflow(); }
    int_type sbumpc() { return gptr_ < egptr_ ? ToInt(*gptr_++) : uflow(); }
    streamsize sgetn(char* buffer, streamsize n) { return xsgetn(buffer, n); }

    // Put side.
    int_type sputc(char c) {
        if (pptr_ < epptr_) {
            *pptr_++ = c;
            return ToInt(c);
        }
        return overflow(ToInt(c));
    }
    streamsize sputn(const char* text, streamsize n) { return xsputn(text, n); }

    char* eback() const { return eback_; }
    char* gptr() const { return gptr_; }
    char* egptr() const { return egptr_; }
    char* pbase() const { return pbase_; }
    char* pptr() const { return pptr_; }
    char* epptr() const { return epptr_; }

protected:
    basic_streambuf() = default;
    basic_streambuf(const basic_streambuf&) = default;
    basic_streambuf& operator=(const basic_streambuf&) = default;

    static int_type ToInt(char c) { return static_cast<int_type>(static_cast<unsigned char>(c)); }

    void setg(char* begin, char* current, char* end) {
        eback_ = begin;
        gptr_ = current;
        egptr_ = end;
    }
    void setp(char* begin, char* end) {
        pbase_ = begin;
        pptr_ = begin;
        epptr_ = end;
    }
    void gbump(int64_t n) { gptr_ += n; }
    void pbump(int64_t n) { pptr_ += n; }

    virtual basic_streambuf* setbuf(char* buffer, streamsize n);
    virtual pos_type seekoff(off_type offset, ios_base::seekdir way, ios_base::openmode mode);
    virtual pos_type seekpos(pos_type position, ios_base::openmode mode);
    virtual int sync();
    virtual streamsize showmanyc();
    virtual streamsize xsgetn(char* buffer, streamsize n);
    virtual int_type underflow();
    virtual int_type uflow();
    virtual int_type pbackfail(int_type c);
    virtual streamsize xsputn(const char* text, streamsize n);
    virtual int_type overflow(int_type c);

private:
    char* eback_ = nullptr;
    char* gptr_ = nullptr;
    char* egptr_ = nullptr;
    char* pbase_ = nullptr;
    char* pptr_ = nullptr;
    char* epptr_ = nullptr;
};

// Stream buffer over a qel::basic_string. The put area spans the whole capacity of the text;
// the text's size catches up with the put position lazily (HighWater).
template <>
class basic_stringbuf<char> : public basic_streambuf<char> {
public:
    explicit basic_stringbuf(ios_base::openmode mode = ios_base::in | ios_base::out)
        : mode_(mode) {}
    ~basic_stringbuf() override;

    basic_stringbuf(const basic_stringbuf&) = delete;
    basic_stringbuf& operator=(const basic_stringbuf&) = delete;

    // The text written so far.
    basic_string str() const;
    ios_base::openmode mode() const { return mode_; }

protected:
    pos_type seekoff(off_type offset, ios_base::seekdir way, ios_base::openmode mode) override;
    pos_type seekpos(pos_type position, ios_base::openmode mode) override;
    int sync() override;
    int_type underflow() override;
    int_type overflow(int_type c) override;

private:
    // Brings the text's size up to the put position.
    void HighWater() const;

    mutable basic_string text_;
    ios_base::openmode mode_;
};

template <>
class basic_ios<char> : public ios_base {
public:
    basic_streambuf<char>* rdbuf() const { return buffer_; }
    iostate rdstate() const { return state_; }
    bool good() const { return state_ == goodbit; }
    bool fail() const { return (state_ & failbit) != 0; }
    explicit operator bool() const { return !fail(); }
    bool operator!() const { return fail(); }
    void setstate(iostate bits) { state_ |= bits; }
    void clear(iostate state = goodbit) { state_ = state; }

protected:
    explicit basic_ios(basic_streambuf<char>* buffer) : buffer_(buffer) {}
    basic_ios(const basic_ios&) = delete;
    basic_ios& operator=(const basic_ios&) = delete;

private:
    basic_streambuf<char>* buffer_;
    iostate state_ = goodbit;
};

template <>
class basic_istream<char> : virtual public basic_ios<char> {
public:
    explicit basic_istream(basic_streambuf<char>* buffer) : basic_ios<char>(buffer) {}

    // One character, or -1 (and the fail bit) at the end.
    int32_t get();
    // Reads up to n characters; the fail bit is set when fewer were available.
    basic_istream& read(char* buffer, streamsize n);
    // Characters taken by the last read.
    streamsize gcount() const { return count_; }

private:
    streamsize count_ = 0;
};

template <>
class basic_ostream<char> : virtual public basic_ios<char> {
public:
    explicit basic_ostream(basic_streambuf<char>* buffer) : basic_ios<char>(buffer) {}

    basic_ostream& write(const char* text, streamsize n);
    basic_ostream& put(char c) { return write(&c, 1); }

    basic_ostream& operator<<(int value);
    basic_ostream& operator<<(unsigned value);
    basic_ostream& operator<<(long value);
    basic_ostream& operator<<(unsigned long value);
    basic_ostream& operator<<(long long value);
    basic_ostream& operator<<(unsigned long long value);
    basic_ostream& operator<<(char c) { return write(&c, 1); }
    // A null text sets the fail bit.
    basic_ostream& operator<<(const char* text);
    basic_ostream& operator<<(const basic_string& text) {
        return write(text.data(), static_cast<streamsize>(text.size()));
    }
};

template <>
class basic_iostream<char> : public basic_istream<char>, public basic_ostream<char> {
public:
    explicit basic_iostream(basic_streambuf<char>* buffer)
        : basic_ios<char>(buffer), basic_istream<char>(buffer), basic_ostream<char>(buffer) {}
};

// In-memory text stream over a qel::basic_string, open for reading and writing.
template <>
class basic_stringstream<char> : public basic_iostream<char> {
public:
    basic_stringstream()
        : basic_ios<char>(&buffer_),
          basic_iostream<char>(&buffer_),
          buffer_(ios_base::in | ios_base::out) {}
    ~basic_stringstream() override;

    basic_string str() const { return buffer_.str(); }
    basic_stringbuf<char>* rdbuf() const { return &buffer_; }

private:
    mutable basic_stringbuf<char> buffer_;
};

using streambuf = basic_streambuf<char>;
using stringbuf = basic_stringbuf<char>;
using ios = basic_ios<char>;
using istream = basic_istream<char>;
using ostream = basic_ostream<char>;
using iostream = basic_iostream<char>;
using stringstream = basic_stringstream<char>;

}  // namespace qel
