# Build-time measures: unity builds of the libraries and of the test programs, a faster linker, and
# (off by default) precompiled headers. None of them changes what is built or tested; each can be
# switched for a build folder (-DQUILLON_UNITY_BUILD=OFF, -DQUILLON_TEST_UNITY_BUILD=OFF,
# -DQUILLON_LINKER=default, -DQUILLON_PCH=ON).
include(CheckLinkerFlag)

# Off: with GCC 12 a precompiled header saves only the parsing of its headers, while every file
# that takes it over (the generated, mostly empty mocs_compilation.cpp of each program too) still
# instantiates and emits debug information for what the headers define. Measured on a test
# program: gtest and a few std/Qt headers precompiled cut its compile from 8.3 to 7.3 CPU seconds
# but raised an empty file from 0.2 to 4.7, so the build got slower overall.
option(QUILLON_PCH "Compile the common system headers once per target (precompiled headers)" OFF)
# The test programs are few, large and compiled without optimisation, so there parsing the same
# headers is a large share of each file's compile: measured on 23 test files, a precompiled header
# of gtest, nlohmann::json and the common std/Qt headers cut their compile from 122 to 94 CPU
# seconds (files that use few of those headers get slower by about half a second). It is built
# twice per build folder (the tests' and the application tests' set), about 9 s each.
option(QUILLON_TEST_PCH "Compile the test programs with a precompiled header" ON)
# Batches of 16 rather than 8: measured on the application library, 37% less compile time (552
# against 346 CPU seconds at -O2), and on the test programs 24% less (832 against 633). What a
# machine with two cores waits for is the sum, so fewer, larger batches win; the largest test
# batch needs about 2 GB of memory to compile.
option(QUILLON_UNITY_BUILD "Compile the libraries' sources in batches (unity build)" ON)
set(QUILLON_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per batch of a unity build")
option(QUILLON_TEST_UNITY_BUILD "Compile the test programs' files in batches (unity build)" ON)
set(QUILLON_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Test files per batch of a test program's unity build")
set(QUILLON_LINKER "lld" CACHE STRING "Linker passed as -fuse-ld= when the compiler accepts it (lld, gold, or default)")

# ccache caches compiles that use a precompiled header only with this sloppiness: it cannot see
# the macros inside the .gch file. Set here so every way of building (scripts/test, a developer's
# cmake --build) keeps its cache hits.
if(QUILLON_PCH AND CCACHE_PROGRAM)
  find_program(QUILLON_ENV_PROGRAM env)
  if(QUILLON_ENV_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${QUILLON_ENV_PROGRAM} CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  endif()
endif()

# The fuzz build has PCH files of its own; clang stamps them with a time that ccache cannot
# follow unless told not to.
if(QUILLON_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
endif()

if(NOT QUILLON_LINKER STREQUAL "default")
  check_linker_flag(CXX "-fuse-ld=${QUILLON_LINKER}" QUILLON_HAS_LINKER_${QUILLON_LINKER})
  if(QUILLON_HAS_LINKER_${QUILLON_LINKER})
    add_link_options("-fuse-ld=${QUILLON_LINKER}")
  else()
    message(STATUS "Linker ${QUILLON_LINKER} not usable here: the compiler's default linker links")
  endif()
endif()

# Under AddressSanitizer every global of a library (each string literal too) has a record of
# pointers that the dynamic loader relocates, and every test is a process of its own: measured, the
# engine's and the platform's libraries carried 1.2 million relocations, a third of a test
# program's start. Packed (RELR) relocations take a fraction of that time; lld 14 writes them
# without the version mark the C library asks for, so those libraries are linked by GNU ld, which
# writes both. Measured: a test program's start under the sanitizers from 0.56 to 0.41 s.
if(QUILLON_SANITIZE)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=bfd -Wl,-z,pack-relative-relocs)
  check_cxx_source_compiles("int main() { return 0; }" QUILLON_HAS_PACKED_RELOCATIONS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
endif()

# Headers that nearly every file of a layer includes, directly or through our own headers. Only
# system and third-party headers belong here: a change to one of our headers must not rebuild
# everything.
set(QUILLON_PCH_CORE_HEADERS
  <functional> <memory> <mutex> <optional> <string> <vector> <QByteArray> <QString>)
set(QUILLON_PCH_UI_HEADERS ${QUILLON_PCH_CORE_HEADERS} <QPainter> <QWidget>)
set(QUILLON_PCH_TEST_HEADERS ${QUILLON_PCH_CORE_HEADERS}
  <algorithm> <atomic> <chrono> <map> <set> <thread>
  <QDir> <QFile> <QJsonArray> <QJsonDocument> <QJsonObject> <QObject> <QTemporaryDir> <QUrl>
  <nlohmann/json.hpp> <gtest/gtest.h>)
set(QUILLON_PCH_APP_TEST_HEADERS ${QUILLON_PCH_TEST_HEADERS} <QApplication> <QPainter> <QTest> <QWidget>)

# quillon_target_build_speed(<target> <CORE|UI>): a library's or program's own precompiled header (the layer's
# header list) and unity build.
function(quillon_target_build_speed target kind)
  if(QUILLON_PCH)
    target_precompile_headers(${target} PRIVATE ${QUILLON_PCH_${kind}_HEADERS})
  endif()
  if(QUILLON_UNITY_BUILD)
    quillon_target_unity(${target} ${QUILLON_UNITY_BATCH_SIZE})
  endif()
  get_target_property(type ${target} TYPE)
  if(QUILLON_HAS_PACKED_RELOCATIONS AND type STREQUAL "SHARED_LIBRARY")
    # The last -fuse-ld wins over the one for the whole build.
    target_link_options(${target} PRIVATE -fuse-ld=bfd -Wl,-z,pack-relative-relocs)
  endif()
endfunction()

# quillon_target_unity(<target> <batch size>): compiles the target's sources in batches.
function(quillon_target_unity target batch_size)
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${batch_size})
  # GCC warns when a class in an included file has a member of a type from an anonymous
  # namespace, because a header would give each includer its own type. In a batch every source is
  # an included file, so a source's private Impl (or a test's fixture) with such members, which is
  # sound, draws the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# quillon_pch_donor(<target> <kind>): <target> compiles the precompiled header of <kind> that
# other targets with the same compile flags take over with quillon_pch_reuse; it is then built
# once per build folder instead of once per program.
function(quillon_pch_donor target kind)
  if(QUILLON_PCH)
    target_precompile_headers(${target} PRIVATE ${QUILLON_PCH_${kind}_HEADERS})
  endif()
endfunction()

function(quillon_pch_reuse target donor)
  if(QUILLON_PCH)
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()

# quillon_test_pch_donor(<target> <kind>) and quillon_test_pch_reuse(<target> <donor>): the same for
# the test programs, switched by QUILLON_TEST_PCH (or QUILLON_PCH). Their compiles get ccache's
# sloppiness for precompiled headers through their own launcher, so the rest of the build keeps
# ccache's strict checks, and -Winvalid-pch, so a header that cannot be used is reported instead of
# being parsed again in silence.
function(quillon_test_pch_setup target)
  if(CCACHE_PROGRAM AND QUILLON_ENV_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${QUILLON_ENV_PROGRAM};CCACHE_SLOPPINESS=pch_defines,time_macros;${CCACHE_PROGRAM}")
  endif()
  target_compile_options(${target} PRIVATE -Winvalid-pch)
endfunction()

if(QUILLON_TEST_PCH AND CCACHE_PROGRAM)
  find_program(QUILLON_ENV_PROGRAM env)
endif()

function(quillon_test_pch_donor target kind)
  if(QUILLON_PCH OR QUILLON_TEST_PCH)
    target_precompile_headers(${target} PRIVATE ${QUILLON_PCH_${kind}_HEADERS})
    quillon_test_pch_setup(${target})
  endif()
endfunction()

function(quillon_test_pch_reuse target donor)
  if(QUILLON_PCH OR QUILLON_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM ${donor})
    quillon_test_pch_setup(${target})
  endif()
endfunction()

# quillon_test_executable_start(<target>): a test program is linked at a fixed address (not as a
# position-independent executable). Every test runs in a process of its own, and a PIE program
# has the dynamic loader relocate each pointer in its data at every start: under the sanitizers,
# whose per-check and per-global records are such pointers, that is millions of relocations and a
# page fault for every page they touch. Measured on the application's service tests under
# AddressSanitizer: 3.7 million relocations, and a start of 0.80 s against 0.56 s without them.
# Only the test programs: the installed programs keep the distribution's PIE default.
function(quillon_test_executable_start target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()
