# Compiles the files under ui/ into the library zelto_ui_assets.
file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)

# The three.js files are generated into the build folder from node_modules (npm ci), never kept
# under ui/: tools/vendor-three.mjs copies them and rewrites their imports to relative paths.
find_program(NODE_EXECUTABLE node REQUIRED)
set(ui_generated_dir ${CMAKE_BINARY_DIR}/generated/ui)
# The file list is tools/three-files.json, which the script reads too.
set(three_list ${CMAKE_SOURCE_DIR}/tools/three-files.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${three_list})
file(READ ${three_list} three_json)
string(JSON three_count LENGTH "${three_json}")
math(EXPR three_last "${three_count} - 1")
set(three_vendor_files)
foreach(i RANGE ${three_last})
  string(JSON file MEMBER "${three_json}" ${i})
  list(APPEND three_vendor_files ${file})
endforeach()
list(TRANSFORM three_vendor_files PREPEND ${ui_generated_dir}/vendor/ OUTPUT_VARIABLE three_outputs)
add_custom_command(
  OUTPUT ${three_outputs}
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/vendor-three.mjs
          ${CMAKE_SOURCE_DIR}/node_modules/three ${ui_generated_dir}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/vendor-three.mjs ${three_list} ${CMAKE_SOURCE_DIR}/package-lock.json
          ${CMAKE_SOURCE_DIR}/package.json
  COMMENT "Vendoring three.js into the UI files")

# The Inter web font, likewise generated from node_modules: its woff2 files and their rules.
set(font_outputs ${ui_generated_dir}/fonts/inter.css)
foreach(weight 400 500 600 700 800)
  foreach(subset latin cyrillic)
    list(APPEND font_outputs ${ui_generated_dir}/fonts/inter-${subset}-${weight}-normal.woff2)
  endforeach()
endforeach()
add_custom_command(
  OUTPUT ${font_outputs}
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/vendor-fonts.mjs
          ${CMAKE_SOURCE_DIR}/node_modules/@fontsource/inter ${ui_generated_dir}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/vendor-fonts.mjs ${CMAKE_SOURCE_DIR}/package-lock.json
          ${CMAKE_SOURCE_DIR}/package.json
  COMMENT "Vendoring the Inter font into the UI files")

set(ui_gen ${CMAKE_BINARY_DIR}/generated/ui_assets.cpp)
add_custom_command(
  OUTPUT ${ui_gen}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${CMAKE_SOURCE_DIR}/ui -DEXTRA_DIR=${ui_generated_dir}
          -DOUT=${ui_gen} -P ${CMAKE_SOURCE_DIR}/tools/embed_ui_gen.cmake
  DEPENDS ${ui_files} ${three_outputs} ${font_outputs} ${CMAKE_SOURCE_DIR}/tools/embed_ui_gen.cmake
  COMMENT "Embedding UI files")
# The object pulls the files in with .incbin, which the compiler's dependency scan cannot see.
set_source_files_properties(${ui_gen} PROPERTIES OBJECT_DEPENDS "${ui_files};${three_outputs};${font_outputs}")
add_library(zelto_ui_assets STATIC ${ui_gen})
zelto_module_include_dir(main ui_assets_include)
target_include_directories(zelto_ui_assets PUBLIC ${ui_assets_include})
