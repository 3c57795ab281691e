# The hosts the programs are cross-built for, one line each on standard
# output: its name, its compiler, the emulator that runs its programs here,
# and the Debian packages that it needs, separated by tabs. A host is a
# configure preset that builds the programs in Release ("inherits":
# "default") with a toolchain file, which sets the rest; adding a host is
# adding its toolchain file and its presets. scripts/cross-check and .ci/run
# read this list.
# usage: cmake -P cmake/hosts.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
file(READ ${root}/CMakePresets.json presets)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" configurePresets ${i} name)
  string(JSON toolchain ERROR_VARIABLE no_toolchain GET "${presets}" configurePresets ${i} toolchainFile)
  string(JSON inherits ERROR_VARIABLE no_inherits GET "${presets}" configurePresets ${i} inherits)
  if(no_toolchain OR NOT inherits STREQUAL "default")
    continue()
  endif()
  string(REPLACE "\${sourceDir}" "${root}" toolchain "${toolchain}")
  unset(CMAKE_CXX_COMPILER)
  unset(CMAKE_CROSSCOMPILING_EMULATOR)
  unset(ROMHEX_HOST_PACKAGES)
  include(${toolchain})
  list(JOIN ROMHEX_HOST_PACKAGES " " packages)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo
                  "${name}\t${CMAKE_CXX_COMPILER}\t${CMAKE_CROSSCOMPILING_EMULATOR}\t${packages}")
endforeach()
