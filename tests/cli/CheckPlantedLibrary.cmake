# Runs the program from a folder that holds a library under the name of every
# library the program, its libraries and its plug-in need: the program must
# load none of them and run as usual. Then loads the plug-in from a folder
# that a setting names (RIVIVODOZ_PLUGIN_PATH=DIR/plugins), with the stacks
# its commands open at first use planted beside that folder, in DIR: the
# commands that open them must take them from the system.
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

execute_process(COMMAND mktemp -d OUTPUT_VARIABLE folder OUTPUT_STRIP_TRAILING_WHITESPACE)
file(GLOB plugins "${BUILD}/lib/rivivodoz/plugins/*.so")
file(COPY ${plugins} DESTINATION "${folder}/plugins")
foreach(name libtss2-sys.so.1 libtss2-tctildr.so.0 libtss2-tcti-device.so.0 libp11-kit.so.0 libcrypto.so.3)
  file(COPY_FILE "${PLANTED}" "${folder}/${name}")
endforeach()
# A host whose TPM device is there, so that the tag command opens the TPM stack.
file(WRITE "${folder}/host/dev/tpm0" "")
set(problems "")
foreach(command "hardware tpm tag get" "hardware smartcard info get")
  separate_arguments(words UNIX_COMMAND "${command}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH --unset=LD_PRELOAD --unset=RIVIVODOZ_TPM_TCTI
                          "RIVIVODOZ_PLUGIN_PATH=${folder}/plugins" "RIVIVODOZ_SYSROOT=${folder}/host"
                          "${BUILD}/bin/rivivodoz" ${words}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(status EQUAL 99 OR err MATCHES "planted library loaded")
    string(APPEND problems "\n${command}: status ${status}, standard error:\n${err}")
  endif()
endforeach()
file(REMOVE_RECURSE "${folder}")
if(problems)
  message(FATAL_ERROR "a library planted beside the plug-in folder was loaded:${problems}")
endif()
