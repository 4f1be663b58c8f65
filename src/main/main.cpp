// Placeholder entry until the application shell lands.
#include <cstdio>

#include "store/store.h"

int main() {
    std::printf("Zelto Launcher 0.5.0\n");
    return 0;
}
