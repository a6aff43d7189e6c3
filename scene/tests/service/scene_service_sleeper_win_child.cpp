// A process that only lives: its id plays the scene client's in the service tests. Bounded, in
// case the test that started it dies first.

#include <windows.h>

int main() {
    Sleep(600000);
    return 0;
}
