/*
 * Turns a version's asset index into download items and fetches the objects that are not on disk
 * yet. fetch_assets drives the work: it makes the index file present, read_asset_index streams it
 * through IndexReader into AssetObject records, asset_items turns those into items, and
 * fetch_files copies or downloads what is missing. A second route starts from an already parsed
 * Json document and joins the first at AssetObject, so both share the hash check and path layout
 * in asset_item.
 */
#include "game/assets.h"

#include <unordered_set>

#include "game/files.h"
#include "net/endpoints.h"
#include "platform/fs.h"
#include "util/ascii.h"

namespace game {

namespace {

// Collects {hash, size} of every member of the top-level `objects` object, in document order.
// Depth 1 is the document's object, 2 the `objects` object, 3 one asset object; anything nested
// deeper is passed over.
class IndexReader {
  public:
    using json = nlohmann::json;
    std::vector<AssetObject> objects;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    // The parser calls this for numbers with a minus sign: -5 becomes 0 here instead of wrapping
    // to a huge unsigned size.
    bool number_integer(json::number_integer_t v) {
        if (in_field("size"))
            current_.size = v >= 0 ? static_cast<uint64_t>(v) : 0;
        return true;
    }
    bool number_unsigned(json::number_unsigned_t v) {
        if (in_field("size"))
            current_.size = v;
        return true;
    }
    // Integers too large for 64 bits arrive here along with fractions; they count as size 0, under
    // which file_ok accepts any file that is not empty.
    bool number_float(json::number_float_t, const json::string_t &) {
        if (in_field("size"))
            current_.size = 0;
        return true;
    }
    bool string(json::string_t &v) {
        if (in_field("hash"))
            current_.hash = std::move(v);
        else if (in_field("size"))
            current_.size = 0;
        return true;
    }
    bool binary(json::binary_t &) { return true; }
    bool start_object(std::size_t) {
        ++depth_;
        // For {"objects": {"a": {"hash": "x", "size": 5}}} depth_ goes 1, 2, 3: the second brace
        // opens the section, and the third starts a fresh record so that a missing field cannot
        // inherit the previous asset's value.
        if (depth_ == 2 && top_key_ == "objects" && !top_is_array_) {
            in_objects_ = true;
            objects.clear(); // a repeated `objects` key: the last one counts
        } else if (depth_ == 3 && in_objects_) {
            current_ = AssetObject{};
            field_.clear();
        }
        return true;
    }
    bool key(json::string_t &k) {
        if (depth_ == 1)
            top_key_ = std::move(k);
        else if (depth_ == 3 && in_objects_)
            field_ = std::move(k);
        return true;
    }
    bool end_object() {
        // Both tests use the depth of the object being closed, so depth_ drops only afterwards.
        if (depth_ == 3 && in_objects_)
            objects.push_back(std::move(current_));
        else if (depth_ == 2)
            in_objects_ = false;
        --depth_;
        return true;
    }
    bool start_array(std::size_t) {
        // Arrays count as levels too: in {"objects": {"a": [{"hash": "x"}]}} the inner object sits
        // at depth 4 and adds no record.
        ++depth_;
        if (depth_ == 1)
            top_is_array_ = true;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    // False makes sax_parse fail, and read_asset_index then drops the objects gathered before the
    // error.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) {
        return false;
    }

  private:
    // field_ keeps its key while a nested value is read, so the depth test is what stops the 7 in
    // "size": {"x": 7} from being taken as the size.
    bool in_field(const char *name) const { return in_objects_ && depth_ == 3 && field_ == name; }

    int depth_ = 0;
    bool in_objects_ = false;
    bool top_is_array_ = false;
    std::string top_key_, field_;
    AssetObject current_;
};

// One item from the assets folder and the resources address, each with its trailing "/";
// written for a loop over thousands of objects (no path arithmetic per object).
std::optional<net::DownloadItem>
asset_item(const std::string &assets_dir, const std::string &resources, const AssetObject &object) {
    // Must come before the path is built: 40 hex digits are long enough for substr and hold no
    // separator.
    if (!object.hash || !is_sha1_hex(*object.hash))
        return std::nullopt;
    // Hashes differing only in letter case must share one path and one key in the duplicate test
    // of asset_items; "AB12..." gives objects/ab/ab12...
    std::string hash = util::ascii_lower(*object.hash);
    std::string hh_hash = hash.substr(0, 2) + "/" + hash;
    std::string rel = "objects/" + hh_hash;
    // Initialisers run in this order, so dest reads rel before relPath moves it away.
    return net::DownloadItem{.dest = fs::path(assets_dir + rel),
                             .relPath = std::move(rel),
                             .url = resources + hh_hash,
                             .sha1 = std::move(hash),
                             .size = object.size};
}

AssetObject object_of(const Json &v) {
    const Json &hash = util::member(v, "hash");
    return AssetObject{.hash =
                           hash.is_string() ? std::optional(hash.get<std::string>()) : std::nullopt,
                       .size = size_field(v, "size")};
}

} // namespace

std::optional<net::DownloadItem> asset_file(const GameDirs &dirs, const AssetObject &object) {
    return asset_item(path_text(dirs.assets()) + "/", net::endpoints().minecraft_resources + "/",
                      object);
}

std::optional<net::DownloadItem> asset_file(const GameDirs &dirs, const Json &object) {
    return asset_file(dirs, object_of(object));
}

std::vector<net::DownloadItem> asset_items(const GameDirs &dirs,
                                           const std::vector<AssetObject> &objects) {
    std::vector<net::DownloadItem> out;
    out.reserve(objects.size());
    std::unordered_set<std::string> hashes;
    hashes.reserve(objects.size());
    const std::string assets_dir = path_text(dirs.assets()) + "/";
    const std::string resources = net::endpoints().minecraft_resources + "/";
    for (auto &object : objects) {
        auto item = asset_item(assets_dir, resources, object);
        // The same hash is the same dest: objects that share a hash are fetched once.
        if (item && hashes.insert(*item->sha1).second)
            out.push_back(std::move(*item));
    }
    return out;
}

std::vector<net::DownloadItem> asset_items(const GameDirs &dirs, const Json &index) {
    std::vector<AssetObject> objects;
    const Json &members = util::member(index, "objects");
    if (members.is_object())
        for (auto it = members.begin(); it != members.end(); ++it)
            if (it.value().is_object())
                objects.push_back(object_of(it.value()));
    return asset_items(dirs, objects);
}

std::optional<std::vector<AssetObject>> read_asset_index(const fs::path &file) {
    auto text = platform::read_file(file);
    if (!text)
        return std::nullopt;
    IndexReader reader;
    if (!nlohmann::json::sax_parse(*text, &reader))
        return std::nullopt;
    // A member is not moved implicitly on return; without std::move the whole list would be
    // copied.
    return std::move(reader.objects);
}

std::string asset_index_id(const Json &vanilla) {
    return util::str(util::member(vanilla, "assetIndex"), "id");
}

util::Status fetch_assets(const GameDirs &dirs, const Json &vanilla, api::ProgressSink *sink) {
    const Json &info = util::member(vanilla, "assetIndex");
    const std::string id = asset_index_id(vanilla);
    // The id names a file of our folder: one plain name or the launch stops here.
    if (!is_plain_name(id + ".json"))
        return util::err("Повреждён список ресурсов игры");
    const fs::path index_file = dirs.assets() / "indexes" / (id + ".json");
    // An index already on disk is judged by length alone; its SHA-1 is handed only to the
    // download.
    if (!file_ok(index_file, size_field(info, "size"))) {
        auto got = net::download(util::str(info, "url"), index_file, sha1_field(info, "sha1"),
                                 ignore_progress, nullptr, size_field(info, "size"));
        if (!got)
            return got;
    }
    auto objects = read_asset_index(index_file);
    // An index without objects is no error: fetch_files gets an empty list and succeeds at once.
    if (!objects)
        return util::err("Повреждён список ресурсов игры");
    return fetch_files(asset_items(dirs, *objects), "assets", "Ресурсы игры", sink);
}

} // namespace game
