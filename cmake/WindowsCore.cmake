# The Windows build of the core (preset `windows`, cmake/mingw-w64.cmake): the Qt-free layers
# and their tests as Windows programs, the tests run under Wine. Its libraries come from
# scripts/windows-deps.sh. Left out, each for want of a Windows build of what it needs here:
# the window (Qt for Windows), the screen analysis tool (libvips), and, until their libraries
# are built for Windows too, the tools and the session.
if(NOT EXISTS ${OSTREL_WINDOWS_DEPS}/lib/libcurl.a)
  message(FATAL_ERROR "ostrel: no Windows libraries in ${OSTREL_WINDOWS_DEPS}; run scripts/windows-deps.sh")
endif()

find_package(Threads REQUIRED)
find_package(nlohmann_json REQUIRED CONFIG)
find_package(CURL REQUIRED CONFIG)
find_package(SQLite3 3.24 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
find_path(OSTREL_BOOST_INCLUDE boost/version.hpp REQUIRED)
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${OSTREL_BOOST_INCLUDE})

include(${PROJECT_SOURCE_DIR}/cmake/OstrelLayers.cmake)
add_subdirectory(src/platform)
add_subdirectory(src/store)
add_subdirectory(src/tools)
# No libvips for Windows here: the screen analysis (capture, image pipeline, vision request) is
# left out of this build, and its family is not registered, so no tool list offers it.
get_target_property(tool_sources ostrel_tools SOURCES)
list(FILTER tool_sources EXCLUDE REGEX "screen_")
set_property(TARGET ostrel_tools PROPERTY SOURCES ${tool_sources})
foreach(links LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
  get_target_property(tool_links ostrel_tools ${links})
  list(FILTER tool_links EXCLUDE REGEX "PkgConfig::VIPS")
  set_property(TARGET ostrel_tools PROPERTY ${links} ${tool_links})
endforeach()
target_sources(ostrel_tools PRIVATE ${PROJECT_SOURCE_DIR}/src/tools/registry/without_screen_analysis.cpp)

if(OSTREL_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED CONFIG)
  # Every test binary runs under Wine in the build folder's own prefix (scripts/wine-run.sh
  # makes it on first use), GoogleTest's listing of the cases included.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${CMAKE_BINARY_DIR}/wine)
  set(OSTREL_TEST_AREAS fakes platform store tools)
  add_subdirectory(tests)
endif()
