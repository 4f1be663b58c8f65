#include "support/zip_kit.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/java_kit.h"

namespace testkit {

std::string make_zip(const fs::path &zip, const std::vector<ZipMember> &members) {
    std::string tmpl = (zip.parent_path() / ".zip-work-XXXXXX").string();
    fs::create_directories(zip.parent_path());
    if (!::mkdtemp(tmpl.data()))
        return "mkdtemp failed";
    const fs::path work(tmpl);
    // Each member is staged under a plain name and renamed on the way into the archive, so a
    // name may hold "..", a leading "/" or folders that are not staged anywhere.
    std::vector<std::string> args = {"--format", "zip", "-cf", fs::absolute(zip).string()};
    std::vector<std::string> staged;
    for (size_t i = 0; i < members.size(); ++i) {
        const std::string name = "m" + std::to_string(i);
        const fs::path p = work / name;
        if (!members[i].link_to.empty())
            fs::create_symlink(members[i].link_to, p);
        else
            std::ofstream(p, std::ios::binary | std::ios::trunc) << members[i].bytes;
        // "S": a link's target stays as it is.
        args.insert(args.end(), {"-s", ",^" + name + "$," + members[i].name + ",S"});
        staged.push_back(name);
    }
    args.insert(args.end(), {"-C", work.string()});
    args.insert(args.end(), staged.begin(), staged.end());
    std::string out;
    int code = run_program("/usr/bin/bsdtar", args, &out);
    std::error_code ec;
    fs::remove_all(work, ec);
    return code == 0 ? "" : "bsdtar: " + out;
}

std::string make_tar_from_mtree(const fs::path &tar, const std::string &mtree) {
    fs::create_directories(tar.parent_path());
    const fs::path listing = tar.parent_path() / (tar.filename().string() + ".mtree");
    std::ofstream(listing, std::ios::binary | std::ios::trunc) << "#mtree\n" << mtree;
    std::string out;
    int code = run_program(
        "/usr/bin/bsdtar",
        {"--format", "pax", "-cf", fs::absolute(tar).string(), "@" + listing.string()}, &out);
    std::error_code ec;
    fs::remove(listing, ec);
    return code == 0 ? "" : "bsdtar: " + out;
}

} // namespace testkit
