# Every program and library the build makes, and every one an install puts in
# place, may search for libraries only in absolute folders or in folders found
# from its own ($ORIGIN): an empty entry in RPATH or RUNPATH is the current
# directory, and a relative one a folder below it, so that whoever chooses
# where the tool runs would choose the code it loads.
# Run as: cmake -DBUILD=dir -DPREFIX=/usr/local -DBINDIR=bin -P CheckRunpaths.cmake

cmake_minimum_required(VERSION 3.25)

# The ELF files beneath folder, CMake's own scratch files aside.
function(elf_files folder out)
  file(GLOB_RECURSE candidates LIST_DIRECTORIES false "${folder}/*")
  set(found "")
  foreach(candidate IN LISTS candidates)
    if(candidate MATCHES "/CMakeFiles/" OR IS_SYMLINK "${candidate}")
      continue()
    endif()
    file(READ "${candidate}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND found "${candidate}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Adds a line to the variable problems for each search path of file that
# holds an unsafe entry.
function(check_search_path file)
  execute_process(COMMAND readelf -d "${file}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${file}")
  endif()
  string(REGEX MATCHALL "\\((RPATH|RUNPATH)\\)[^\n]*\\[[^]\n]*\\]" tags "${dynamic}")
  foreach(tag IN LISTS tags)
    string(REGEX REPLACE "^[^[]*\\[(.*)\\]$" "\\1" value "${tag}")
    string(REPLACE ":" ";" entries "${value}")
    foreach(entry IN LISTS entries)
      if(NOT entry MATCHES "^(/|\\$ORIGIN(/|$)|\\$\\{ORIGIN\\}(/|$))")
        set(problems "${problems}\n  ${file}: \"${value}\"")
        break()
      endif()
    endforeach()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

function(check_tree folder program)
  elf_files("${folder}" files)
  if(NOT "${folder}/${program}" IN_LIST files)
    message(FATAL_ERROR "${folder}/${program} was not found among the ELF files checked")
  endif()
  foreach(file IN LISTS files)
    check_search_path("${file}")
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

set(problems "")
check_tree("${BUILD}" bin/rivivodoz)

# Staged as a package build does: files whose destination is absolute (the
# udev rule) land beneath the stage too.
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE stage OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mktemp failed")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${stage}" "${CMAKE_COMMAND}" --install "${BUILD}"
                OUTPUT_QUIET RESULT_VARIABLE status)
if(status EQUAL 0)
  string(REGEX REPLACE "^/" "" installed "${PREFIX}/${BINDIR}/rivivodoz")
  check_tree("${stage}" "${installed}")
endif()
file(REMOVE_RECURSE "${stage}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

if(problems)
  message(FATAL_ERROR "library search paths with empty or relative entries:${problems}")
endif()
