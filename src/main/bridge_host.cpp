// Entry of the test host. Like the program's entry, it cannot share a translation unit with
// namespace main, so the host itself lives in bridge_host_server.cpp.
int zelto_bridge_host_main(int argc, char **argv);

int main(int argc, char **argv) {
    return zelto_bridge_host_main(argc, argv);
}
