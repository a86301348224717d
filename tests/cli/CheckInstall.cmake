# Installs the build into a staging folder, as a package build does, and
# checks what lands where: the program in BINDIR runs and finds its plug-in
# with no setting; LIBDIR itself, which holds what other programs may link,
# holds nothing of ours; the udev rules are in the folder udev reads rules
# from (pkg-config's udevdir where pkg-config knows udev), the systemd unit in
# the folder systemd reads its packages' units from; every path under the
# prefix that the units, the rules, the metrics program and the manual name
# is there. An install at another prefix than the configured one is refused,
# with nothing copied.
# Run as: cmake -DBUILD=dir -DPREFIX=/usr/local -DBINDIR=bin -DLIBDIR=lib -P CheckInstall.cmake

cmake_minimum_required(VERSION 3.25)

set(problems "")

execute_process(COMMAND mktemp -d OUTPUT_VARIABLE elsewhere OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${elsewhere}" "${CMAKE_COMMAND}" --install "${BUILD}"
                        --prefix "${PREFIX}/elsewhere"
                OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
file(GLOB copied "${elsewhere}/*")
if(status EQUAL 0 OR NOT err MATCHES "configure it with" OR copied)
  string(APPEND problems "\nan install at another prefix gave status ${status}, copied ${copied}:\n${err}")
endif()
file(REMOVE_RECURSE "${elsewhere}")

execute_process(COMMAND mktemp -d OUTPUT_VARIABLE stage OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${stage}" "${CMAKE_COMMAND}" --install "${BUILD}"
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE "${stage}")
  message(FATAL_ERROR "cmake --install failed")
endif()

file(GLOB_RECURSE naming "${stage}/*.service" "${stage}/*.timer" "${stage}/*.rules" "${stage}/*/rivivodoz-metrics"
     "${stage}/*rivivodoz.1")
foreach(file IN LISTS naming)
  file(STRINGS "${file}" lines REGEX "${PREFIX}/")
  # The manual writes a hyphen as roff's \-.
  string(REPLACE "\\-" "-" lines "${lines}")
  string(REGEX MATCHALL "${PREFIX}/[^] \"')\\\\;]+" named "${lines}")
  list(REMOVE_DUPLICATES named)
  foreach(path IN LISTS named)
    if(NOT EXISTS "${stage}${path}")
      string(APPEND problems "\n${file} names ${path}, which the install did not make")
    endif()
  endforeach()
endforeach()

file(GLOB public LIST_DIRECTORIES false "${stage}${PREFIX}/${LIBDIR}/*")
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
                        "${stage}${PREFIX}/${BINDIR}/rivivodoz" hardware --help
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out MATCHES "cpu" OR NOT err STREQUAL "")
  string(APPEND problems "\nthe installed program gave status ${status}\nstandard output:\n${out}\nstandard error:\n${err}")
endif()

file(REMOVE_RECURSE "${stage}")
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
