# Helpers that keep each folder's CMakeLists.txt to one screen.
include(GenerateExportHeader)

# The installed tree: lib/borvan under the prefix mirrors the build's bin/ and lib/, so
# the shell finds module libraries at <its folder>/../lib and the server registry finds
# its index beside the libraries, as in the build; the prefix's bin/ holds links to the
# commands (cmake/BorvanPackaging.cmake). Installed programs and libraries find the
# others through their RPATH; the build tree keeps its own.
set(BORVAN_INSTALL_ROOT lib/borvan)
set(BORVAN_INSTALL_BINDIR ${BORVAN_INSTALL_ROOT}/bin)
set(BORVAN_INSTALL_LIBDIR ${BORVAN_INSTALL_ROOT}/lib)
set(CMAKE_INSTALL_RPATH "$ORIGIN/../lib")

# borvan_library(NAME SOURCES ... DEPENDS ... [PRIVATE_DEPENDS ...] [STATIC] [KEEP_NAME])
# A shared library with hidden symbols, an alias Borvan::NAME and an export header
# <name_export.h> defining NAME_EXPORT (upper case) for what other libraries use.
function(borvan_library name)
  cmake_parse_arguments(ARG "STATIC;KEEP_NAME" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  if(ARG_STATIC)
    add_library(${name} STATIC ${ARG_SOURCES})
  else()
    add_library(${name} SHARED ${ARG_SOURCES})
  endif()
  add_library(Borvan::${name} ALIAS ${name})
  # Platform libraries get a prefix so that their files cannot clash with others';
  # packages and modules keep the names the suite knows them by.
  if(NOT ARG_KEEP_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME borvan-${name})
  endif()
  string(TOLOWER ${name} lower)
  generate_export_header(${name} BASE_NAME ${name} EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/${lower}_export.h)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
endfunction()

# borvan_test(NAME SOURCES ... DEPENDS ...): a QtTest program run by ctest under the
# offscreen platform, so widget tests need no display.
function(borvan_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_DEPENDS})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
endfunction()
