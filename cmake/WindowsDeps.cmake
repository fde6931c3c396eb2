# The libraries of the Windows build. Debian ships none of them built for mingw-w64, so:
# - Boost.JSON, Boost.URL and standalone Asio are used header-only, from the host's headers
#   (src/common/boost_sources.cpp compiles the two Boost libraries into the program);
# - PCRE2 is built from Debian's own source package (apt-get source; scripts/install-deps
#   adds the deb-src entry), once, inside the build folder;
# - GoogleTest is built from the sources Debian's googletest package installs;
# - the WebView2 SDK (header and loader DLL) is restored from NuGet into the build folder.
# Everything fetched stays under <build>/_deps and is reused by later configures.
include(ExternalProject)

set(VALDRUN_DEPS_DIR "${CMAKE_BINARY_DIR}/_deps")
file(MAKE_DIRECTORY "${VALDRUN_DEPS_DIR}")

# --- Header-only Boost and Asio: the host's headers, without the rest of /usr/include ---
set(host_headers "${VALDRUN_DEPS_DIR}/host-include")
file(MAKE_DIRECTORY "${host_headers}")
foreach(entry IN ITEMS boost asio asio.hpp)
  if(NOT EXISTS "/usr/include/${entry}")
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK "/usr/include/${entry}" "${host_headers}/${entry}" SYMBOLIC)
endforeach()
foreach(name IN ITEMS json url)
  add_library(Boost::${name} INTERFACE IMPORTED)
  target_include_directories(Boost::${name} SYSTEM INTERFACE "${host_headers}")
  target_compile_definitions(Boost::${name} INTERFACE BOOST_ALL_NO_LIB)
endforeach()
add_library(valdrun_asio INTERFACE IMPORTED)
target_include_directories(valdrun_asio SYSTEM INTERFACE "${host_headers}")
target_link_libraries(valdrun_asio INTERFACE ws2_32 mswsock)
# Windows 10 is the oldest system the program targets (the web view runtime needs it).
target_compile_definitions(valdrun_asio INTERFACE _WIN32_WINNT=0x0A00)

# --- PCRE2 from Debian's source package ---
set(pcre2_src "${VALDRUN_DEPS_DIR}/pcre2-src")
set(pcre2_prefix "${VALDRUN_DEPS_DIR}/pcre2")
# Tried before the versions the archive lists, newest first; a test names one that is never
# served to see the fallback work.
set(VALDRUN_PCRE2_TRY_FIRST "" CACHE STRING "Versions of Debian's pcre2 source tried before the ones the archive lists")
if(NOT EXISTS "${pcre2_src}/CMakeLists.txt")
  file(REMOVE_RECURSE "${pcre2_src}")
  execute_process(
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/lib/debian-source" pcre2 "${pcre2_src}" ${VALDRUN_PCRE2_TRY_FIRST}
    RESULT_VARIABLE rc OUTPUT_VARIABLE pcre2_version ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Fetching Debian's pcre2 source failed:\n${err}")
  endif()
  if(err)
    message(STATUS "${err}")
  endif()
  message(STATUS "Using Debian's pcre2 source ${pcre2_version}")
  file(WRITE "${pcre2_src}/.debian-version" "${pcre2_version}\n")
endif()
set(pcre2_lib "${pcre2_prefix}/lib/libpcre2-8.a")
ExternalProject_Add(pcre2_build
  SOURCE_DIR "${pcre2_src}"
  BINARY_DIR "${VALDRUN_DEPS_DIR}/pcre2-build"
  INSTALL_DIR "${pcre2_prefix}"
  CMAKE_ARGS
    "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
    "-DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>"
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=OFF
    -DPCRE2_BUILD_PCRE2_8=ON
    -DPCRE2_BUILD_PCRE2_16=OFF
    -DPCRE2_BUILD_PCRE2_32=OFF
    -DPCRE2_BUILD_PCRE2GREP=OFF
    -DPCRE2_BUILD_TESTS=OFF
    -DPCRE2_SUPPORT_UNICODE=ON
  BUILD_BYPRODUCTS "${pcre2_lib}"
  UPDATE_COMMAND ""
  CMAKE_GENERATOR Ninja)
file(MAKE_DIRECTORY "${pcre2_prefix}/include")
add_library(valdrun_pcre2 STATIC IMPORTED)
set_target_properties(valdrun_pcre2 PROPERTIES IMPORTED_LOCATION "${pcre2_lib}")
target_include_directories(valdrun_pcre2 INTERFACE "${pcre2_prefix}/include")
target_compile_definitions(valdrun_pcre2 INTERFACE PCRE2_STATIC)
add_dependencies(valdrun_pcre2 pcre2_build)

# --- GoogleTest from the sources of Debian's googletest package ---
if(VALDRUN_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # Its own project defines the GTest:: targets the tests link.
  add_subdirectory(/usr/src/googletest "${VALDRUN_DEPS_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()

# --- The WebView2 SDK from NuGet ---
# The version is a floor, as NuGet reads a bare version: when the registry no longer serves it,
# the restore takes the next one up, and the build uses whichever came.
set(VALDRUN_WEBVIEW2_VERSION "1.0.4314.35" CACHE STRING "Lowest version of the WebView2 SDK restored from NuGet")
set(webview2_packages "${VALDRUN_DEPS_DIR}/nuget")
function(valdrun_find_webview2_sdk out)
  file(GLOB headers "${webview2_packages}/microsoft.web.webview2/*/build/native/include/WebView2.h")
  set(${out} "" PARENT_SCOPE)
  foreach(header IN LISTS headers)
    string(REGEX REPLACE ".*/microsoft.web.webview2/([^/]+)/.*" "\\1" version "${header}")
    if(version VERSION_GREATER_EQUAL VALDRUN_WEBVIEW2_VERSION)
      set(${out} "${version}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()
valdrun_find_webview2_sdk(webview2_version)
if(NOT webview2_version)
  find_program(DOTNET dotnet)
  if(NOT DOTNET)
    message(FATAL_ERROR "dotnet is needed to restore the WebView2 SDK from NuGet: run scripts/install-deps")
  endif()
  set(restore "${VALDRUN_DEPS_DIR}/webview2-restore")
  file(WRITE "${restore}/restore.csproj"
    "<Project Sdk=\"Microsoft.NET.Sdk\">\n"
    "  <PropertyGroup><TargetFramework>netstandard2.0</TargetFramework></PropertyGroup>\n"
    "  <ItemGroup><PackageReference Include=\"Microsoft.Web.WebView2\" Version=\"${VALDRUN_WEBVIEW2_VERSION}\" /></ItemGroup>\n"
    "</Project>\n")
  message(STATUS "Restoring the WebView2 SDK ${VALDRUN_WEBVIEW2_VERSION} or the next version served from NuGet")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
            DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
            "${DOTNET}" restore restore.csproj --packages "${webview2_packages}"
    WORKING_DIRECTORY "${restore}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  valdrun_find_webview2_sdk(webview2_version)
  if(NOT rc EQUAL 0 OR NOT webview2_version)
    message(FATAL_ERROR "Restoring the WebView2 SDK failed:\n${out}")
  endif()
endif()
message(STATUS "Using the WebView2 SDK ${webview2_version}")
set(webview2_root "${webview2_packages}/microsoft.web.webview2/${webview2_version}/build/native")
# WebView2.h names <EventToken.h>; mingw-w64 spells it in lower case.
set(webview2_shims "${VALDRUN_DEPS_DIR}/webview2-shims")
file(CONFIGURE OUTPUT "${webview2_shims}/EventToken.h" CONTENT "#include <eventtoken.h>\n")
add_library(valdrun_webview2_sdk INTERFACE IMPORTED)
target_include_directories(valdrun_webview2_sdk SYSTEM INTERFACE "${webview2_root}/include" "${webview2_shims}")
set(VALDRUN_WEBVIEW2_LOADER "${webview2_root}/x64/WebView2Loader.dll")
# The runtime version the SDK was written against, which environment creation asks for.
file(STRINGS "${webview2_root}/include/WebView2EnvironmentOptions.h" target_line
     REGEX "define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
string(REGEX REPLACE ".*L\"([0-9.]+)\".*" "\\1" VALDRUN_WEBVIEW2_TARGET_VERSION "${target_line}")
target_compile_definitions(valdrun_webview2_sdk INTERFACE
                           "VALDRUN_WEBVIEW2_TARGET_VERSION=L\"${VALDRUN_WEBVIEW2_TARGET_VERSION}\"")
