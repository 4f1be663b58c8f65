# The module table: every library and program of src/, its layer and what it links. The build
# reads it (CMakeLists.txt), and so does the layering check (tools/check_layers.py), which fails
# when an include of src/ runs to a higher layer or to a module that is not declared here, or
# when a declaration here is not used.
#
# Layers, lowest first; a module may link only modules of its own layer or below:
#   0  util, platform (and its GUI part), api_base (events, progress, UI messages, text helpers)
#   1  store, net
#   2  the domain modules
#   3  api: bridge, dispatcher and the command handlers
#   4  main: start-up, event loop, asset server, and the programs
#
# Arguments: LAYER, FOLDER (the src/ folder its headers are included from; the name by default),
# SOURCES (src/ folders whose .cpp it builds, or single .cpp files; the folder by default),
# EXCLUDE (.cpp files left out), PROGRAM (an executable), GENERATED (built elsewhere, listed for
# the check), then PUBLIC and PRIVATE items: module names, or libraries written with "::".
# PUBLIC is for what a header directly in the module's folder includes.

zelto_module(util LAYER 0
  PUBLIC nlohmann_json::nlohmann_json
  PRIVATE fmt::fmt OpenSSL::Crypto Threads::Threads)
zelto_module(platform LAYER 0 SOURCES platform/linux
  PUBLIC util
  PRIVATE fmt::fmt OpenSSL::Crypto PkgConfig::SECRET PkgConfig::GLIB)
# The window, web view, tray and notifications: the only code that knows GTK and WebKitGTK.
zelto_module(platform_gui LAYER 0 FOLDER platform SOURCES platform/linux/gui
  PRIVATE platform fmt::fmt PkgConfig::GUI PkgConfig::NOTIFY)
zelto_module(api_base LAYER 0
  PUBLIC util)

zelto_module(store LAYER 1
  PUBLIC util
  PRIVATE platform)
zelto_module(net LAYER 1
  PUBLIC util
  PRIVATE store platform api_base fmt::fmt CURL::libcurl)

# The one path guard, built apart from the rest of game so that sources, which game uses, can
# call it too.
zelto_module(game_paths LAYER 2 FOLDER game SOURCES game/paths.cpp
  PRIVATE api_base util)
zelto_module(sources LAYER 2
  PUBLIC api_base util
  PRIVATE game_paths net packs platform store fmt::fmt)
zelto_module(install LAYER 2
  PUBLIC sources util
  PRIVATE api_base game_paths net platform store fmt::fmt)
zelto_module(catalog LAYER 2
  PUBLIC api_base util
  PRIVATE net platform sources store fmt::fmt ICU::uc)
zelto_module(porting LAYER 2
  PUBLIC api_base platform util
  PRIVATE net packs sources store fmt::fmt)
zelto_module(packs LAYER 2
  PUBLIC platform util
  PRIVATE api_base game_paths net store fmt::fmt)
zelto_module(auth LAYER 2
  PUBLIC util
  PRIVATE store net fmt::fmt OpenSSL::Crypto)
zelto_module(game LAYER 2 EXCLUDE game/paths.cpp
  PUBLIC auth game_paths net platform sources util
  PRIVATE store packs api_base fmt::fmt)
zelto_module(crash LAYER 2
  PUBLIC util
  PRIVATE store net platform game fmt::fmt)
zelto_module(update LAYER 2
  PUBLIC util
  PRIVATE net platform api_base fmt::fmt)
zelto_module(tray LAYER 2
  PUBLIC platform util
  PRIVATE platform_gui sources store api_base)

zelto_module(api LAYER 3
  PUBLIC api_base game platform update util
  PRIVATE auth catalog crash install net packs porting sources store fmt::fmt)

# The embedded UI files (tools/embed_ui.cmake), behind main/ui_assets.h.
zelto_module(ui_assets LAYER 4 FOLDER main GENERATED)
# Start-up, event loop and UI asset server without any window toolkit: shared by the program
# and by the test host, whose own entry points are the programs below.
zelto_module(main LAYER 4 EXCLUDE main/entry.cpp main/bridge_host.cpp main/bridge_host_server.cpp
  PUBLIC api api_base platform
  PRIVATE net store tray ui_assets platform_gui util fmt::fmt)
zelto_module(zelto-launcher LAYER 4 FOLDER main PROGRAM SOURCES main/entry.cpp
  PRIVATE main)
# Debian's cpp-httplib is a compiled library built with TLS and compression: its flags must
# match, so it comes through pkg-config.
zelto_module(zelto-bridge-host LAYER 4 FOLDER main PROGRAM
  SOURCES main/bridge_host.cpp main/bridge_host_server.cpp
  PRIVATE main api api_base platform store util PkgConfig::HTTPLIB Threads::Threads)
