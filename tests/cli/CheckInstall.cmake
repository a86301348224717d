# Installs the build into a staging folder, as a package build does, and
# checks what lands where: the program in BINDIR runs and finds its plug-in
# with no setting; LIBDIR itself, which holds what other programs may link,
# holds nothing of ours; the udev rules are in the folder udev reads rules
# from (pkg-config's udevdir where pkg-config knows udev), the systemd unit in
# the folder systemd reads its packages' units from.
# Run as: cmake -DBUILD=dir -DBINDIR=bin -DLIBDIR=lib -P CheckInstall.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND mktemp -d OUTPUT_VARIABLE stage OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${stage}" "${CMAKE_COMMAND}" --install "${BUILD}" --prefix /usr
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE "${stage}")
  message(FATAL_ERROR "cmake --install failed")
endif()

set(problems "")

file(GLOB public LIST_DIRECTORIES false "${stage}/usr/${LIBDIR}/*")
if(public)
  string(REPLACE ";" "\n  " public "${public}")
  string(APPEND problems "\nfiles in the public library folder:\n  ${public}")
endif()

execute_process(COMMAND pkg-config --variable=udevdir udev OUTPUT_VARIABLE udevdir OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(udevdir STREQUAL "")
  set(udevdir /usr/lib/udev)
endif()
foreach(rule 90-rivivodoz-passthrough.rules 91-rivivodoz-usb-passthrough.rules)
  if(NOT EXISTS "${stage}${udevdir}/rules.d/${rule}")
    file(GLOB_RECURSE rules RELATIVE "${stage}" "${stage}/*.rules")
    string(APPEND problems "\n${rule} is not in ${udevdir}/rules.d; the rules installed: ${rules}")
  endif()
endforeach()

execute_process(COMMAND pkg-config --variable=systemdsystemunitdir systemd OUTPUT_VARIABLE unitdir
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(unitdir STREQUAL "")
  set(unitdir /usr/lib/systemd/system)
endif()
if(NOT EXISTS "${stage}${unitdir}/rivivodoz-restore.service")
  file(GLOB_RECURSE units RELATIVE "${stage}" "${stage}/*.service")
  string(APPEND problems "\nthe systemd unit is not in ${unitdir} but in: ${units}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH --unset=RIVIVODOZ_PLUGIN_PATH
                        "${stage}/usr/${BINDIR}/rivivodoz" hardware --help
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out MATCHES "cpu" OR NOT err STREQUAL "")
  string(APPEND problems "\nthe installed program gave status ${status}\nstandard output:\n${out}\nstandard error:\n${err}")
endif()

file(REMOVE_RECURSE "${stage}")
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
