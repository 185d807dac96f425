# Precompiled headers (KELVRA_PCH): the standard and third-party headers that
# most sources include (nlohmann/json, fmt, tl::expected, GoogleTest), parsed
# once per build instead of once per translation unit.
#
# Two empty libraries only build the headers: kelvra_pch_lib for the modules,
# kelvra_pch_tests (the same plus GoogleTest) for the test executables. Every
# library and executable under src/ and tests/ reuses one of them through
# REUSE_FROM, so the set of headers lives here and not in each module's file.
# A target with compiler options of its own (the JSONL readers' instruction
# set) cannot share a header built without them: it precompiles its own copy,
# with simdjson when it links it. clang refuses a shared header whose macros
# differ from the target's, so with clang every target builds its own.
# Boost.Beast is left out: only one source of http/ includes it.

option(KELVRA_PCH "precompile the heavy third-party headers" ON)

set(KELVRA_PCH_HEADERS
  <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <string>
  <string_view> <thread> <utility> <vector>
  <tl/expected.hpp> <nlohmann/json.hpp> <fmt/format.h>)
set(KELVRA_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# An empty library whose only job is to build a precompiled header.
function(_kelvra_pch_host name)
  set(source ${CMAKE_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Only here to build the precompiled header of ${name}.\n")
  add_library(${name} STATIC ${source})
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json fmt::fmt ${ARGN})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
endfunction()

function(_kelvra_has_cxx_sources target out)
  get_target_property(sources ${target} SOURCES)
  set(found OFF)
  foreach(s IN LISTS sources)
    if(s MATCHES "\\.(cpp|cc|cxx)$")
      set(found ON)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Gives every C++ library and executable of src/ and tests/ its precompiled
# header. Runs once every directory is read (deferred from the top-level file).
function(kelvra_precompile_headers_everywhere)
  if(NOT KELVRA_PCH)
    return()
  endif()
  set(share OFF)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(share ON)
    _kelvra_pch_host(kelvra_pch_lib)
    target_precompile_headers(kelvra_pch_lib PRIVATE ${KELVRA_PCH_HEADERS})
    if(KELVRA_TESTS)
      _kelvra_pch_host(kelvra_pch_tests GTest::gtest GTest::gmock)
      target_precompile_headers(kelvra_pch_tests PRIVATE ${KELVRA_PCH_HEADERS} ${KELVRA_PCH_TEST_HEADERS})
    endif()
  endif()
  # Every target starts with the top-level options (warnings, sanitizers).
  get_property(common_options DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
  get_property(dirs DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  foreach(dir IN LISTS dirs)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    if(rel MATCHES "^src/")
      set(headers ${KELVRA_PCH_HEADERS})
      set(host kelvra_pch_lib)
    elseif(rel STREQUAL "tests")
      set(headers ${KELVRA_PCH_HEADERS} ${KELVRA_PCH_TEST_HEADERS})
      set(host kelvra_pch_tests)
    else()
      continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      _kelvra_has_cxx_sources(${target} has_cxx)
      if(NOT has_cxx)
        continue()
      endif()
      get_target_property(options ${target} COMPILE_OPTIONS)
      if(share AND "${options}" STREQUAL "${common_options}")
        target_precompile_headers(${target} REUSE_FROM ${host})
      else()
        get_target_property(links ${target} LINK_LIBRARIES)
        if("simdjson::simdjson" IN_LIST links)
          target_precompile_headers(${target} PRIVATE ${headers} <simdjson.h>)
        else()
          target_precompile_headers(${target} PRIVATE ${headers})
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kelvra_precompile_headers_everywhere)
