#include <cstdio>

int zelto_launcher_main(int argc, char **argv) {
    std::printf("Zelto Launcher 0.5.0\n");
    return 0;
}
