#include "packs/cache.h"

#include "platform/folder.h"
#include "platform/fs.h"
#include "store/store.h"

namespace packs {

fs::path get_cache_dir() {
    return store::game_dir() / ".cache";
}

util::Status copy_file_into(const fs::path &source, const fs::path &folder,
                            const std::string &name) {
    std::error_code ec;
    // A FIFO or a device would block the copy or never end.
    if (!fs::is_regular_file(source, ec))
        return util::err(ec ? platform::error_text(ec.value()) : platform::error_text(EINVAL));
    auto dest = platform::Folder::open(folder, true);
    if (!dest)
        return util::propagate(dest);
    if (dest->entry(name).kind != platform::EntryKind::Missing)
        return util::err(platform::error_text(EEXIST));
    auto tmp = platform::make_private_temp_dir(".copy-", folder);
    if (!tmp)
        return util::propagate(tmp);
    const fs::path tmp_name = tmp->filename();
    util::Status done = platform::copy_file_synced(source, *tmp / name);
    if (done)
        done = dest->rename(tmp_name / name, name);
    // The private folder is ours alone; what is left in it after a failure goes with it.
    (void)dest->remove(tmp_name);
    return done;
}

} // namespace packs
