// Registers clean-up work and returns from main, so that the runtime's exit path runs the
// at-exit registry. Each step appends a line to the file named by the first argument.

#include <cstdio>

#include "core/qz/at_exit.h"

namespace {

FILE* g_out = nullptr;
qzLazyLock g_lock;

void Line(const char* text) {
    std::fputs(text, g_out);
    std::fputc('\n', g_out);
    std::fflush(g_out);
}

void First(void*) {
    Line("first");
}

void Second(void* data) {
    Line(static_cast<const char*>(data));
}

void After() {
    // Every registry entry has run by now, the lock's death routine among them.
    Line(g_lock.Get() == nullptr ? "after: lock dead" : "after: lock live");
    std::fclose(g_out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    g_out = std::fopen(argv[1], "w");
    if (g_out == nullptr) {
        return 3;
    }
    qzRegisterAfterAtExit(&After);
    static char second[] = "second";
    if (!qzRegisterAtExit(&First, nullptr) || !qzRegisterAtExit(&Second, second)) {
        return 4;
    }
    {
        qzLazyLockGuard guard(g_lock);  // first use: its death routine joins the registry
        Line("main");
    }
    return 0;
}
