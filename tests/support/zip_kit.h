#pragma once
// Zip archives for tests, written by the system's bsdtar with members of any name, hostile
// ones included ("../x.so", symbolic links).
#include <filesystem>
#include <string>
#include <vector>

namespace testkit {

namespace fs = std::filesystem;

struct ZipMember {
    std::string name;         // the name stored in the archive, as it is
    std::string bytes = {};   // a file's content
    std::string link_to = {}; // when not empty: a symbolic link to this target, not a file
};

// Writes the archive; "" on success, else the tool's output.
std::string make_zip(const fs::path &zip, const std::vector<ZipMember> &members);

// Writes a tar archive from an mtree description ("#mtree" lines such as "./fifo type=fifo",
// "./null type=char device=native,1,3", "./locked type=dir mode=0000", a file's bytes from
// "contents=/path"): entries a zip cannot hold and no test could stage as an ordinary user.
// "" on success, else the tool's output.
std::string make_tar_from_mtree(const fs::path &tar, const std::string &mtree);

} // namespace testkit
