// Program entry. The start-up code lives in namespace main, whose name the global function
// main may not share within one translation unit, so it is reached through this function.
int zelto_launcher_main(int argc, char **argv);

int main(int argc, char **argv) {
    return zelto_launcher_main(argc, argv);
}
