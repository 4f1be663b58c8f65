# Compiles the files under ui/ into the library zelto_ui_assets as byte arrays.
file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
set(ui_gen ${CMAKE_BINARY_DIR}/generated/ui_assets.cpp)
add_custom_command(
  OUTPUT ${ui_gen}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${CMAKE_SOURCE_DIR}/ui -DOUT=${ui_gen}
          -P ${CMAKE_SOURCE_DIR}/tools/embed_ui_gen.cmake
  DEPENDS ${ui_files} ${CMAKE_SOURCE_DIR}/tools/embed_ui_gen.cmake
  COMMENT "Embedding UI files")
add_library(zelto_ui_assets STATIC ${ui_gen})
target_include_directories(zelto_ui_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
