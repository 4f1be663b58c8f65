#pragma once
// Every address of an outside service lives here. ZELTO_ENDPOINTS may name a JSON file whose
// object maps an address prefix to a replacement prefix; requests are rewritten just before
// they are sent (below the mirror logic, so mirror rules still see the original addresses).
#include <string>
#include <string_view>

namespace net {

// Defaults are the real services; read once per process.
struct Endpoints {
    std::string makers_site = "https://zelto.su/"; // mirror row 1 primary
    std::string makers_site_mirror = "https://raw.githubusercontent.com/zelto-launcher/zelto/main/";
    std::string file_host = "https://files.zelto.su/"; // mirror row 2 primary
    std::string file_host_mirror =
        "https://github.com/zelto-launcher/zelto/releases/download/files/";
    std::string manifest_url = "https://zelto.su/packs/modpacks.json";
    std::string former_manifest_url = "https://zelto-launcher.com/modpacks.json";
};

const Endpoints &endpoints();
std::string user_agent();

// The URL with the first matching override prefix replaced (longest key wins).
std::string rewrite_for_send(std::string_view url);
// Tests only: read ZELTO_ENDPOINTS again.
void reload_endpoints_for_tests();

} // namespace net
