# One static library per layer of the core (platform -> store -> tools -> session -> ui). A layer
# links only the layers below it and shows the code that links it only its own folder: its
# public include directory is a folder of its own in the build tree holding a single link,
# <build>/layer_include/<layer>/<layer> -> src/<layer>. So `#include "session/x.h"` in a tools
# file finds no such header, because nothing below the session puts src/session on the path.

#
# A library inside a layer's folder (the HUD's painter, src/ui/paint) gets a stage of its own the
# same way, <build>/layer_include/ui_paint/ui/paint -> src/ui/paint: its files include each other
# as "ui/paint/x.h" and see nothing else of the layer above them.

# ostrel_layer_includes(<target> <folder under src, e.g. ui or ui/paint>)
function(ostrel_layer_includes target layer)
  string(REPLACE "/" "_" stage_name ${layer})
  set(stage ${CMAKE_BINARY_DIR}/layer_include/${stage_name})
  set(link ${stage}/${layer})
  get_filename_component(link_parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${link_parent})
  set(made 0)
  if(NOT IS_SYMLINK ${link})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer} ${link} SYMBOLIC RESULT made)
  endif()
  if(made STREQUAL "0")
    target_include_directories(${target} PUBLIC ${stage})
  else()
    # Without links (a Windows account lacking the right to make them) every layer sees the
    # whole source tree; the build still works, only the layering goes unchecked here.
    message(WARNING "ostrel: no link for the ${layer} layer (${made}); upward includes go unchecked")
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  endif()
endfunction()

# ostrel_add_layer(<target> <layer folder name> [BELOW <lower layer targets...>])
function(ostrel_add_layer target layer)
  cmake_parse_arguments(ARG "" "" "BELOW" ${ARGN})
  add_library(${target} STATIC)
  ostrel_layer_includes(${target} ${layer})
  target_link_libraries(${target} PUBLIC ${ARG_BELOW} ostrel_warnings)
endfunction()
