# Builds the collection's archive, rivivodoz-hardware-VERSION.tar.gz, with
# ansible-galaxy: the collection takes the program's version, which the
# project states once (CMakeLists.txt), through galaxy.yml.in.
# Run as: cmake -DSOURCE=contrib/ansible -DVERSION=x.y.z -DOUT=dir -P BuildCollection.cmake

cmake_minimum_required(VERSION 3.25)

set(stage "${OUT}/collection")
file(REMOVE_RECURSE "${stage}")
file(COPY "${SOURCE}/" DESTINATION "${stage}" PATTERN "tests" EXCLUDE PATTERN "*.in" EXCLUDE PATTERN "*.cmake" EXCLUDE
     PATTERN "__pycache__" EXCLUDE)
set(PROJECT_VERSION "${VERSION}")
configure_file("${SOURCE}/galaxy.yml.in" "${stage}/galaxy.yml" @ONLY)
execute_process(COMMAND ansible-galaxy collection build "${stage}" --output-path "${OUT}" --force
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ansible-galaxy collection build failed:\n${out}${err}")
endif()
if(NOT EXISTS "${OUT}/rivivodoz-hardware-${VERSION}.tar.gz")
  message(FATAL_ERROR "ansible-galaxy did not write ${OUT}/rivivodoz-hardware-${VERSION}.tar.gz:\n${out}")
endif()
message(STATUS "Built ${OUT}/rivivodoz-hardware-${VERSION}.tar.gz")
