# One static library per layer of the core (platform -> store -> tools -> session -> ui). A layer
# links only the layers below it and shows the code that links it only its own folder: its
# public include directory is a folder of its own in the build tree holding a single link,
# <build>/layer_include/<layer>/<layer> -> src/<layer>. So `#include "session/x.h"` in a tools
# file finds no such header, because nothing below the session puts src/session on the path.

# ostrel_layer_includes(<target> <layer folder name>)
function(ostrel_layer_includes target layer)
  set(stage ${CMAKE_BINARY_DIR}/layer_include/${layer})
  set(link ${stage}/${layer})
  file(MAKE_DIRECTORY ${stage})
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
