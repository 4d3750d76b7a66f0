# The Windows build of the core (preset `windows`, cmake/mingw-w64.cmake): the Qt-free layers
# and their tests as Windows programs, the tests run under Wine. Its libraries come from
# scripts/windows-deps.sh. Left out, each for want of a Windows build of what it needs here:
# the window (Qt for Windows) and the screen analysis tool (libvips). The program is built
# with its terminal faces only (`ostrel.exe --console`, `ostrel.exe call-tool`).
foreach(library libcurl.a libssl.a libportaudio.a)
  if(NOT EXISTS ${OSTREL_WINDOWS_DEPS}/lib/${library})
    message(FATAL_ERROR "ostrel: no ${library} in ${OSTREL_WINDOWS_DEPS}/lib; run scripts/windows-deps.sh")
  endif()
endforeach()

find_package(Threads REQUIRED)
find_package(nlohmann_json REQUIRED CONFIG)
find_package(CURL REQUIRED CONFIG)
find_package(SQLite3 3.24 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
set(OPENSSL_ROOT_DIR ${OSTREL_WINDOWS_DEPS})
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
# The static libraries' own needs on Windows (sockets, the certificate store, the user's token).
target_link_libraries(OpenSSL::Crypto INTERFACE ws2_32 crypt32 advapi32 user32)

# Boost: Asio, Beast and JSON header-only; System is header-only since 1.69; URL compiled once
# here from its own single-file form. Asio's sockets are Winsock's.
find_path(OSTREL_BOOST_INCLUDE boost/version.hpp REQUIRED)
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${OSTREL_BOOST_INCLUDE})
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
add_library(Boost::system ALIAS Boost::headers)
file(WRITE ${CMAKE_BINARY_DIR}/boost_url.cpp "#include <boost/url/src.hpp>\n")
add_library(ostrel_boost_url STATIC ${CMAKE_BINARY_DIR}/boost_url.cpp)
target_link_libraries(ostrel_boost_url PUBLIC Boost::headers)
add_library(Boost::url ALIAS ostrel_boost_url)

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
add_subdirectory(src/session)

add_library(ostrel_core INTERFACE)
target_link_libraries(ostrel_core INTERFACE ostrel_session ostrel_tools ostrel_store ostrel_platform)
# The program with its terminal faces; without Qt there is no window to choose.
add_executable(ostrel src/app/main.cpp src/app/console_main.cpp)
ostrel_layer_includes(ostrel app)
target_link_libraries(ostrel PRIVATE ostrel_session)
target_compile_definitions(ostrel PRIVATE OSTREL_VERSION="${PROJECT_VERSION}" OSTREL_WITHOUT_WINDOW)
set_target_properties(ostrel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

if(OSTREL_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED CONFIG)
  # Every test binary runs under Wine in the build folder's own prefix (scripts/wine-run.sh
  # makes it on first use), GoogleTest's listing of the cases included.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${CMAKE_BINARY_DIR}/wine)
  set(OSTREL_TEST_AREAS fakes platform store session tools)
  add_subdirectory(tests)
endif()
