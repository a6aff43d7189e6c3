/*
 * Builds the reporter's path and argument list and quotes single arguments for a Windows command
 * line, working in buffers the caller owns. A path that does not fit is emptied and answered with
 * false, whereas an argument text that does not fit is cut. The list's pointers refer into the
 * text area, so that area must stay unchanged while the list is in use. Quoting grows the argument
 * to the right in place, so arguments have to be appended and quoted one at a time, in order.
 */
#include "crash/reporter_args.h"

#include <cstring>

#include "crash/crash_text.h"

size_t StoreReporterDirectory(ReporterDirectory& directory, const char* folder) {
    size_t length = StrCopyBounded(directory.text, folder, sizeof directory.text);
    // StrCopyBounded returns the full source length, so a result of 1024 or more means the copy
    // was cut.
    directory.refused = length >= sizeof directory.text;
    if (directory.refused) {
        directory.text[0] = '\0';
    }
    return length;
}

bool BuildReporterPath(const char* folder, char* out, size_t size) {
    if (size == 0) {
        return false;
    }
    if (StrCopyBounded(out, folder, size) >= size) {
        out[0] = '\0';
        return false;
    }
    if (!AppendPathComponent(out, "VornhaleError.exe", size)) {
        out[0] = '\0';
        return false;
    }
    return true;
}

namespace {

struct ArgumentList {
    char* text;
    size_t size;
    size_t used;  // bytes of text taken, terminators included
    const char** list;
    uint32_t count;

    void Add(const char* value) {
        // One slot is kept for the closing null. The fullest list here has 50 entries: the
        // reporter, 4 flags, 6 pairs, 16 attachment pairs and the report path.
        if (count >= kReporterMaxEntries - 1 || used >= size) {
            return;
        }
        char* slot = text + used;
        size_t length = StrCopyBounded(slot, value, size - used);
        // When the text was cut, only size - used - 1 bytes were stored. Counting the full length
        // would push used past the area.
        size_t stored = length < size - used ? length : size - used - 1;
        used += stored + 1;
        list[count++] = slot;
        list[count] = nullptr;
    }
    void AddPair(const char* name, const char* value) {
        if (value != nullptr) {
            Add(name);
            Add(value);
        }
    }
};

}  // namespace

uint32_t BuildReporterArgumentList(const char* reporterPath, const char* reportPath,
                                   const CrashReporterArgs& args, char* text, size_t size,
                                   const char** list) {
    ArgumentList a{text, size, 0, list, 0};
    list[0] = nullptr;
    // The reporter path starts the text area.
    a.Add(reporterPath);
    if (args.flags & kReporterAuto) {
        a.Add("-auto");
    }
    if (args.flags & kReporterNoCancel) {
        a.Add("-nocancel");
    }
    if (args.flags & kReporterSimple) {
        a.Add("-simple");
    }
    if (args.flags & kReporterNoInput) {
        a.Add("-noinput");
    }
    a.AddPair("-from", args.from);
    a.AddPair("-locale", args.locale);
    a.AddPair("-product", args.product);
    a.AddPair("-reopen", args.reopen);
    a.AddPair("-repair", args.repair);
    a.AddPair("-message", args.message);
    uint32_t attachments = args.attachmentCount < kMaxReporterAttachments ? args.attachmentCount
                                                                          : kMaxReporterAttachments;
    for (uint32_t i = 0; i < attachments; ++i) {
        a.AddPair("-attachment", args.attachments[i]);
    }
    a.Add(reportPath);
    return a.count;
}

namespace {

// Inserts count copies of c at position pos of line[0, *end).
bool InsertUnits(wchar_t* line, size_t pos, size_t* end, size_t capacity, wchar_t c, size_t count) {
    if (*end + count > capacity - 1) {
        return false;
    }
    memmove(line + pos + count, line + pos, (*end - pos) * sizeof(wchar_t));
    for (size_t i = 0; i < count; ++i) {
        line[pos + i] = c;
    }
    *end += count;
    return true;
}

}  // namespace

bool QuoteCommandLineArgument(wchar_t* line, size_t start, size_t* end, size_t capacity) {
    if (capacity == 0 || *end > capacity - 1) {
        return false;
    }
    bool needsQuotes = *end == start;
    // Length of the backslash run directly before position i; any other character ends the run.
    size_t backslashes = 0;
    for (size_t i = start; i < *end; ++i) {
        wchar_t c = line[i];
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // n backslashes and a quote become 2n+1 backslashes and the quote.
            if (!InsertUnits(line, i, end, capacity, L'\\', backslashes + 1)) {
                return false;
            }
            // Moves i onto the shifted quote, so that it is not escaped again. In a\"b the quote
            // at 2 gets two more backslashes and moves to 4.
            i += backslashes + 1;
        } else if (c == L' ' || c == L'\t') {
            needsQuotes = true;
        }
        backslashes = 0;
    }
    if (!needsQuotes) {
        return true;
    }
    // The trailing run is doubled so that the closing quote is not escaped.
    if (!InsertUnits(line, *end, end, capacity, L'\\', backslashes) ||
        !InsertUnits(line, start, end, capacity, L'"', 1) ||
        !InsertUnits(line, *end, end, capacity, L'"', 1)) {
        return false;
    }
    return true;
}
