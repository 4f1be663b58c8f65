# Compiles the files under ui/ into the library zelto_ui_assets.
file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
set(ui_gen ${CMAKE_BINARY_DIR}/generated/ui_assets.cpp)
add_custom_command(
  OUTPUT ${ui_gen}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${CMAKE_SOURCE_DIR}/ui -DOUT=${ui_gen}
          -P ${CMAKE_SOURCE_DIR}/tools/embed_ui_gen.cmake
  DEPENDS ${ui_files} ${CMAKE_SOURCE_DIR}/tools/embed_ui_gen.cmake
  COMMENT "Embedding UI files")
# The object pulls the files in with .incbin, which the compiler's dependency scan cannot see.
set_source_files_properties(${ui_gen} PROPERTIES OBJECT_DEPENDS "${ui_files}")
add_library(zelto_ui_assets STATIC ${ui_gen})
target_include_directories(zelto_ui_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
