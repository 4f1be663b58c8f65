#pragma once
// Every address of an outside service lives here. ZELTO_ENDPOINTS may name a JSON file whose
// object maps an address prefix to a replacement prefix; requests are rewritten just before
// they are sent (below the mirror logic, so mirror rules still see the original addresses).
#include <string>
#include <string_view>

namespace net {

// Defaults are the real services; read once per process.
struct Endpoints {
    // Two mirrored hosts: a request below either of them that fails is sent again to its mirror.
    std::string makers_site = "https://zelto.su/";
    std::string makers_site_mirror = "https://raw.githubusercontent.com/zelto-launcher/zelto/main/";
    std::string file_host = "https://files.zelto.su/";
    std::string file_host_mirror =
        "https://github.com/zelto-launcher/zelto/releases/download/files/";
    // The launcher's own update feed and its copy on the code host's raw-file server.
    std::string update_feed_url = "https://files.zelto.su/launcher/latest.yml";
    std::string update_feed_mirror_url =
        "https://raw.githubusercontent.com/zelto-launcher/zelto/main/launcher/mirror/latest.yml";

    // Microsoft sign-in: the desktop OAuth flow of the Microsoft account service, Xbox Live and
    // the Minecraft services. The client id is the public id of that desktop flow.
    std::string ms_client_id = "00000000402b5328";
    std::string ms_authorize_url = "https://login.live.com/oauth20_authorize.srf";
    std::string ms_redirect_url = "https://login.live.com/oauth20_desktop.srf";
    std::string ms_token_url = "https://login.live.com/oauth20_token.srf";
    std::string xbox_user_auth_url = "https://user.auth.xboxlive.com/user/authenticate";
    std::string xbox_relying_party = "http://auth.xboxlive.com";
    std::string xsts_url = "https://xsts.auth.xboxlive.com/xsts/authorize";
    std::string minecraft_relying_party = "rp://api.minecraftservices.com/";
    std::string minecraft_login_url =
        "https://api.minecraftservices.com/authentication/login_with_xbox";
    std::string minecraft_profile_url = "https://api.minecraftservices.com/minecraft/profile";
    std::string minecraft_skins_url = "https://api.minecraftservices.com/minecraft/profile/skins";
    // Profile skins: the public session server (no token) and the host every skin image lives
    // on (no trailing "/").
    std::string session_server = "https://sessionserver.mojang.com";
    std::string textures_host = "https://textures.minecraft.net";

    // The public log-paste service the crash dialog and the bug report upload logs to (its log
    // endpoint is <base>/1/log), and its name as the player sees it.
    std::string log_paste_url = "https://api.mclo.gs";
    std::string log_paste_name = "mclo.gs";

    // Game files (no trailing "/"): Mojang's version metadata, library and resource hosts, the
    // loaders' metadata services and Maven repositories.
    std::string mojang_meta = "https://piston-meta.mojang.com";
    std::string minecraft_libraries = "https://libraries.minecraft.net";
    std::string minecraft_resources = "https://resources.download.minecraft.net";
    std::string fabric_meta = "https://meta.fabricmc.net";
    std::string quilt_meta = "https://meta.quiltmc.org";
    std::string forge_maven = "https://maven.minecraftforge.net";
    std::string neoforge_maven = "https://maven.neoforged.net";
    // The Forge file host that serves the promotions file (not the Maven repository).
    std::string forge_files = "https://files.minecraftforge.net";

    // The curated list of the development channel, in the raw-file form of the makers' public
    // repository (the stable list's address is the manifestUrl setting).
    std::string dev_manifest_url =
        "https://raw.githubusercontent.com/zelto-launcher/zelto/main/dev-modpacks.json";

    // Catalogues (no trailing "/"): the Modrinth API version 2, the Modrinth web site for page
    // links, the CurseForge API version 1; and the CurseForge file CDN (with its "/").
    std::string modrinth_api = "https://api.modrinth.com/v2";
    std::string modrinth_site = "https://modrinth.com";
    std::string curseforge_api = "https://api.curseforge.com/v1";
    std::string curseforge_files = "https://edge.forgecdn.net/";

    // The Adoptium API (no trailing "/"), which names the latest Java runtime of a version.
    std::string adoptium_api = "https://api.adoptium.net";
    // The mod catalogue: the host of Modrinth's file CDN (a pack file's address names its
    // project after "<host>/data/"), the code host's raw-file host, and the makers' pages site
    // (with its "/") that serves the own mod list when the pack list comes from that raw host.
    std::string modrinth_cdn_host = "cdn.modrinth.com";
    std::string raw_file_host = "raw.githubusercontent.com";
    std::string makers_pages = "https://zelto-launcher.github.io/zelto/";
};

const Endpoints &endpoints();
std::string user_agent();

// The URL with the first matching override prefix replaced (longest key wins).
std::string rewrite_for_send(std::string_view url);
// Tests only: read ZELTO_ENDPOINTS again, at the next request.
void reload_endpoints_for_tests();

} // namespace net
