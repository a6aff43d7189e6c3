/*
 * Moves characters between callers and memory: the stream calls check the state, hand the work to
 * the buffer and turn a short count or eof into the fail bit. The base buffer works inside the get
 * and put areas and falls back on underflow and overflow, which the string buffer overrides to
 * refresh the readable end or grow its text. Bytes placed directly in the put area do not count in
 * the text's size until HighWater runs, so code that relies on that size or moves the put position
 * calls it first.
 */
#include "core/qel/stream.h"

#include <cstring>

#include "core/qz/format.h"

namespace qel {

// ---------------------------------------------------------------------------------------------
// basic_streambuf

basic_streambuf<char>* basic_streambuf<char>::setbuf(char*, streamsize) {
    // The offered storage is ignored; a derived class that can use it has to override this.
    return this;
}

// The base has no notion of position, so both seeks report failure with -1.
basic_streambuf<char>::pos_type basic_streambuf<char>::seekoff(off_type, ios_base::seekdir,
                                                               ios_base::openmode) {
    return -1;
}

basic_streambuf<char>::pos_type basic_streambuf<char>::seekpos(pos_type, ios_base::openmode) {
    return -1;
}

int basic_streambuf<char>::sync() {
    return 0;
}

// 0 here means no estimate, not end of input: in_avail returns it once the get area is used up,
// even if underflow could still find more.
streamsize basic_streambuf<char>::showmanyc() {
    return 0;
}

streamsize basic_streambuf<char>::xsgetn(char* buffer, streamsize n) {
    streamsize done = 0;
    while (done < n) {
        int_type c;
        if (gptr_ < egptr_) {
            c = ToInt(*gptr_++);
        } else {
            // uflow both refills and consumes, so the loop must not advance the get position
            // again.
            c = uflow();
        }
        // Bytes arrive as 0 to 255, so a stored 0xFF reads as 255 and cannot be mistaken for eof.
        if (c == eof) {
            break;
        }
        buffer[done++] = static_cast<char>(c);
    }
    return done;
}

basic_streambuf<char>::int_type basic_streambuf<char>::underflow() {
    return eof;
}

// underflow only exposes the next character without consuming it; the increment below is what
// takes it.
basic_streambuf<char>::int_type basic_streambuf<char>::uflow() {
    if (underflow() == eof) {
        return eof;
    }
    // underflow made a character available at the get position.
    return ToInt(*gptr_++);
}

basic_streambuf<char>::int_type basic_streambuf<char>::pbackfail(int_type) {
    return eof;
}

streamsize basic_streambuf<char>::xsputn(const char* text, streamsize n) {
    streamsize done = 0;
    while (done < n) {
        // With no room left, overflow stores this one character itself, hence the ++done without a
        // copy. If it grew the area, the next pass copies in bulk: with room 4 and n 10, 4 are
        // copied, 1 goes through overflow, and the other 5 follow as the new room allows.
        if (pptr_ >= epptr_) {
            if (overflow(ToInt(text[done])) == eof) {
                break;
            }
            ++done;
            continue;
        }
        streamsize room = static_cast<streamsize>(epptr_ - pptr_);
        streamsize chunk = n - done < room ? n - done : room;
        memcpy(pptr_, text + done, static_cast<size_t>(chunk));
        pptr_ += chunk;
        done += chunk;
    }
    return done;
}

basic_streambuf<char>::int_type basic_streambuf<char>::overflow(int_type) {
    return eof;
}

// ---------------------------------------------------------------------------------------------
// basic_stringbuf

basic_stringbuf<char>::~basic_stringbuf() {
    HighWater();
}

// Const because str() needs it, which is why text_ is mutable. The size only ever grows here: with
// 12 characters before the put position and a size of 8, 4 are added, while a put position moved
// back to 3 leaves the size at 8. A null pbase means no put area has been set up yet.
void basic_stringbuf<char>::HighWater() const {
    if (pbase() == nullptr) {
        return;
    }
    uint64_t written = static_cast<uint64_t>(pptr() - pbase());
    uint64_t size = text_.size();
    if (written > size) {
        // The put area lies within the text's capacity, so this takes no new storage: the
        // characters are already in place and only the size and the NUL change.
        text_.append(text_.data() + size, written - size);
    }
}

basic_string basic_stringbuf<char>::str() const {
    HighWater();
    return basic_string(text_.data(), text_.size());
}

int basic_stringbuf<char>::sync() {
    HighWater();
    return 0;
}

basic_stringbuf<char>::int_type basic_stringbuf<char>::underflow() {
    HighWater();
    if (eback() == nullptr) {
        return eof;
    }
    // The readable end lags behind writes, so it is moved to the current size while the get
    // position stays. After reading 5 of 5 characters and writing 3 more, the end becomes 8 and
    // reading resumes at offset 5.
    setg(eback(), gptr(), eback() + text_.size());
    return gptr() < egptr() ? ToInt(*gptr()) : eof;
}

basic_stringbuf<char>::int_type basic_stringbuf<char>::overflow(int_type c) {
    if (c == eof) {
        return eof;
    }
    HighWater();
    // push_back may move the storage, so positions are saved as offsets and turned back into
    // pointers afterwards.
    int64_t getOffset = eback() != nullptr ? gptr() - eback() : 0;
    int64_t putOffset = pbase() != nullptr ? pptr() - pbase() : 0;
    text_.push_back(static_cast<char>(c));
    char* data = text_.data();
    if ((mode_ & ios_base::in) != 0) {
        setg(data, data + getOffset, data + text_.size());
    } else {
        setg(nullptr, nullptr, nullptr);
    }
    if ((mode_ & ios_base::out) != 0) {
        setp(data, data + text_.capacity());
        // setp puts the put position back at the start; the +1 steps past the character push_back
        // has just stored. A put offset of 15 becomes 16.
        pbump(putOffset + 1);
    } else {
        setp(nullptr, nullptr);
    }
    return c;
}

basic_stringbuf<char>::pos_type basic_stringbuf<char>::seekoff(off_type offset,
                                                               ios_base::seekdir way,
                                                               ios_base::openmode mode) {
    const bool in = (mode & ios_base::in) != 0;
    const bool out = (mode & ios_base::out) != 0;
    // The get and put positions can differ, so a relative move of both has no single starting
    // point.
    if (in && out && way == ios_base::cur) {
        return -1;
    }
    // Needed before the end case, which measures from the text's size.
    HighWater();
    pos_type position;
    switch (way) {
        case ios_base::beg:
            position = offset;
            break;
        case ios_base::cur:
            position = (in ? gptr() - eback() : pptr() - pbase()) + offset;
            break;
        case ios_base::end:
            position = static_cast<pos_type>(text_.size()) + offset;
            break;
        default:
            return -1;
    }
    return seekpos(position, mode);
}

basic_stringbuf<char>::pos_type basic_stringbuf<char>::seekpos(pos_type position,
                                                               ios_base::openmode mode) {
    const bool in = (mode & ios_base::in) != 0;
    const bool out = (mode & ios_base::out) != 0;
    // Must run before the put position moves back, or characters written beyond the new position
    // would be missing from the size.
    HighWater();
    if (in && eback() != nullptr) {
        // Everything written so far can be read.
        setg(eback(), gptr(), eback() + text_.size());
    }
    // Both positions are checked before either moves, so a failed seek changes nothing.
    if (in && (position < 0 || position > egptr() - eback())) {
        return -1;
    }
    // Writing may start anywhere up to the capacity, reading only up to the size, so a seek of
    // both is held to the smaller limit.
    if (out && (position < 0 || position > epptr() - pbase())) {
        return -1;
    }
    if (in) {
        setg(eback(), eback() + position, egptr());
    }
    if (out) {
        char* begin = pbase();
        char* end = epptr();
        const pos_type size = static_cast<pos_type>(text_.size());
        // With size 5 and position 8, offsets 5 to 7 are cleared.
        if (position > size) {
            // The skipped characters become part of the text at the next high-water step: make
            // them zeros rather than whatever the storage held.
            std::memset(begin + size, 0, static_cast<size_t>(position - size));
        }
        setp(begin, end);
        pbump(position);
    }
    return position;
}

// ---------------------------------------------------------------------------------------------
// Streams

int32_t basic_istream<char>::get() {
    count_ = 0;
    basic_streambuf<char>* buffer = rdbuf();
    // A stream that has already failed takes nothing from the buffer until clear() resets its
    // state.
    if (!good() || buffer == nullptr) {
        setstate(failbit);
        return basic_streambuf<char>::eof;
    }
    int32_t c = buffer->sbumpc();
    if (c == basic_streambuf<char>::eof) {
        setstate(failbit);
    } else {
        count_ = 1;
    }
    return c;
}

basic_istream<char>& basic_istream<char>::read(char* buffer, streamsize n) {
    count_ = 0;
    if (n <= 0) {
        return *this;
    }
    basic_streambuf<char>* source = rdbuf();
    if (!good() || source == nullptr) {
        setstate(failbit);
        return *this;
    }
    // A short read still delivers what it got: asking for 10 with 4 left fills 4, sets the fail
    // bit and leaves gcount() at 4.
    count_ = source->sgetn(buffer, n);
    if (count_ < n) {
        setstate(failbit);
    }
    return *this;
}

basic_ostream<char>& basic_ostream<char>::write(const char* text, streamsize n) {
    // An empty write succeeds trivially and leaves the state alone, even on a stream without a
    // buffer.
    if (n <= 0) {
        return *this;
    }
    basic_streambuf<char>* buffer = rdbuf();
    if (!good() || buffer == nullptr) {
        setstate(failbit);
        return *this;
    }
    if (buffer->sputn(text, n) < n) {
        setstate(failbit);
    }
    return *this;
}

namespace {

// Formats one integer into a small area and writes it; a formatting failure writes nothing.
template <typename T>
basic_ostream<char>& WriteNumber(basic_ostream<char>& stream, const char* format, T value) {
    char text[24];
    const int64_t n = qzSPrintf(text, sizeof text, format, value);
    return n <= 0 ? stream : stream.write(text, n);
}

}  // namespace

basic_ostream<char>& basic_ostream<char>::operator<<(int value) {
    return WriteNumber(*this, "%d", value);
}

basic_ostream<char>& basic_ostream<char>::operator<<(unsigned value) {
    return WriteNumber(*this, "%u", value);
}

// The width of long differs between platforms; widening it lets one format serve both sizes.
basic_ostream<char>& basic_ostream<char>::operator<<(long value) {
    return *this << static_cast<long long>(value);
}

basic_ostream<char>& basic_ostream<char>::operator<<(unsigned long value) {
    return *this << static_cast<unsigned long long>(value);
}

// The longest value, -9223372036854775808, takes 20 characters and a NUL, which fits the 24-byte
// area in WriteNumber.
basic_ostream<char>& basic_ostream<char>::operator<<(long long value) {
    return WriteNumber(*this, "%lld", value);
}

basic_ostream<char>& basic_ostream<char>::operator<<(unsigned long long value) {
    return WriteNumber(*this, "%llu", value);
}

basic_ostream<char>& basic_ostream<char>::operator<<(const char* text) {
    // Checked first because strlen must not be given a null pointer.
    if (text == nullptr) {
        setstate(failbit);
        return *this;
    }
    return write(text, static_cast<streamsize>(strlen(text)));
}

// The buffer is a member, so it is destroyed before the stream bases that keep a pointer to it;
// their destructors must not use rdbuf().
basic_stringstream<char>::~basic_stringstream() = default;

}  // namespace qel
