// Peer process of the system-function tests: "exit" ends at once with code 7; "wait" stays alive
// for up to a minute (the test ends it sooner).
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "wait") == 0) {
        Sleep(60000);
        return 0;
    }
    return 7;
}
