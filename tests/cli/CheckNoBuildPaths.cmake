# No binary of the product may hold a path of the machine that built it
# (source or build folder): builds are reproducible wherever they are made.
# Run as: cmake -DDIRS=source:build -DFILES=a:b:... -P CheckNoBuildPaths.cmake
string(REPLACE ":" ";" dirs "${DIRS}")
string(REPLACE ":" ";" files "${FILES}")
foreach(file IN LISTS files)
  foreach(dir IN LISTS dirs)
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${dir}")
    file(STRINGS "${file}" hits REGEX "${pattern}")
    if(hits)
      list(GET hits 0 first)
      message(FATAL_ERROR "${file} holds the build machine's path ${dir}, e.g. in: ${first}")
    endif()
  endforeach()
endforeach()
