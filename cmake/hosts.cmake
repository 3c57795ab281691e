# The hosts the programs are cross-built for, one line each on standard
# output: its name, its compiler, the emulator that runs its programs here,
# the Debian packages that it needs, the folder its programs are built in
# (relative to the top of the clone) and the workflow preset that builds
# them, separated by tabs. scripts/cross-check and .ci/run read this list.
#
# A host is a configure preset that builds the programs in Release
# ("inherits": "default") with a toolchain file, and a workflow preset that
# configures it first and builds it; any names will do, and everything
# else is read from them:
#   - the toolchain file sets CMAKE_CXX_COMPILER, CMAKE_CROSSCOMPILING_EMULATOR
#     and ROMHEX_HOST_PACKAGES (the packages of both);
#   - the configure preset has a binaryDir of its own (the one it would
#     inherit is the native build's);
#   - the workflow preset's first step is that configure preset.
# A host that lacks one of them stops this list with a message that says so.
# usage: cmake -P cmake/hosts.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
file(READ ${root}/CMakePresets.json presets)
string(JSON count LENGTH "${presets}" configurePresets)
string(JSON workflows LENGTH "${presets}" workflowPresets)
math(EXPR last "${count} - 1")
math(EXPR last_workflow "${workflows} - 1")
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
  foreach(var CMAKE_CXX_COMPILER CMAKE_CROSSCOMPILING_EMULATOR ROMHEX_HOST_PACKAGES)
    if(NOT ${var})
      message(FATAL_ERROR "host ${name}: its toolchain file ${toolchain} does not set ${var}")
    endif()
  endforeach()
  list(JOIN ROMHEX_HOST_PACKAGES " " packages)

  string(JSON dir ERROR_VARIABLE no_dir GET "${presets}" configurePresets ${i} binaryDir)
  if(no_dir)
    message(FATAL_ERROR "host ${name}: its configure preset needs a binaryDir of its own, "
                        "such as \"\${sourceDir}/build-${name}\": it would inherit the native build's")
  endif()
  string(REPLACE "\${sourceDir}/" "" dir "${dir}")
  string(REPLACE "\${presetName}" "${name}" dir "${dir}")

  set(workflow "")
  foreach(j RANGE ${last_workflow})
    string(JSON first GET "${presets}" workflowPresets ${j} steps 0 name)
    string(JSON type GET "${presets}" workflowPresets ${j} steps 0 type)
    if(type STREQUAL "configure" AND first STREQUAL name)
      string(JSON workflow GET "${presets}" workflowPresets ${j} name)
      break()
    endif()
  endforeach()
  if(workflow STREQUAL "")
    message(FATAL_ERROR "host ${name}: no workflow preset configures it in its first step and builds it")
  endif()

  execute_process(COMMAND ${CMAKE_COMMAND} -E echo
                  "${name}\t${CMAKE_CXX_COMPILER}\t${CMAKE_CROSSCOMPILING_EMULATOR}\t${packages}\t${dir}/bin\t${workflow}")
endforeach()
