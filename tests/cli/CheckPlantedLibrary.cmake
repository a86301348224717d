# Runs the program from a folder that holds a library under the name of every
# library the program, its libraries and its plug-in need: the program must
# load none of them and run as usual.
# Run as: cmake -DBUILD=dir -DPLANTED=library -P CheckPlantedLibrary.cmake

cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE objects "${BUILD}/bin/rivivodoz" "${BUILD}/lib/*.so")
set(needed "")
foreach(object IN LISTS objects)
  execute_process(COMMAND readelf -d "${object}" OUTPUT_VARIABLE dynamic)
  string(REGEX MATCHALL "Shared library: \\[[^]\n]+\\]" entries "${dynamic}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^Shared library: \\[(.*)\\]$" "\\1" name "${entry}")
    list(APPEND needed "${name}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES needed)
if(NOT "libgcc_s.so.1" IN_LIST needed)
  message(FATAL_ERROR "the program's libraries were not found in ${BUILD}: ${needed}")
endif()

execute_process(COMMAND mktemp -d OUTPUT_VARIABLE folder OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(name IN LISTS needed)
  file(COPY_FILE "${PLANTED}" "${folder}/${name}")
endforeach()
# The plug-in is loaded too: "hardware" names its namespace.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH --unset=LD_PRELOAD
                        --unset=RIVIVODOZ_PLUGIN_PATH "${BUILD}/bin/rivivodoz" hardware --help
                WORKING_DIRECTORY "${folder}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
file(REMOVE_RECURSE "${folder}")
if(NOT status EQUAL 0 OR NOT out MATCHES "cpu" OR NOT err STREQUAL "")
  message(FATAL_ERROR "run from a folder of planted libraries, the program gave status ${status}\n"
                      "standard output:\n${out}\nstandard error:\n${err}")
endif()
