# The plug-in's dynamic symbol table must hold its two entry points and its
# version, nothing else. Run as: cmake -DPLUGIN=path -P CheckExports.cmake
execute_process(COMMAND nm -D --defined-only --format=posix ${PLUGIN}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PLUGIN}")
endif()
string(REGEX REPLACE " [^\n]*" "" names "${symbols}")
string(STRIP "${names}" names)
string(REPLACE "\n" ";" names "${names}")
list(SORT names)
if(NOT names STREQUAL "AutoCli_PluginVersion;AutoCli_RegisterNamespaces;Usb_RegisterNamespaces")
  message(FATAL_ERROR "unexpected exports: ${names}")
endif()
