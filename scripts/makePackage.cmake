# Writes the Octave package kelvane-<version>.tar.gz from the source tree:
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -DVERSION=<x.y.z>
#         -DSOURCES_FILE=<file setting KELVANE_SOURCES, TORVISH_SOURCES, PHOTOGRAPH_SOURCES>
#         -DOUTPUT=<tarball> -P makePackage.cmake
# The module sources are the build's own lists (SOURCES_FILE), the headers
# every other file of the include folders common/, host/, kelvane/,
# torvish/ and photograph/ (.h, .inc, ...; their subfolders belong to the test host), the m-files
# every one of toolbox/ and toolbox/private/: nothing here names a file that
# another change could add, rename or remove.
cmake_minimum_required(VERSION 3.20)
foreach(var SOURCE_DIR WORK_DIR VERSION SOURCES_FILE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "makePackage.cmake: ${var} is not set")
  endif()
endforeach()
include(${SOURCES_FILE})

set(name kelvane-${VERSION})
set(stage ${WORK_DIR}/${name})
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/inst/private ${stage}/inst/kelvane ${stage}/src)

# ---- DESCRIPTION, COPYING -------------------------------------------------
string(TIMESTAMP DATE "%Y-%m-%d" UTC)
configure_file(${SOURCE_DIR}/package/DESCRIPTION.in ${stage}/DESCRIPTION @ONLY)
file(COPY ${SOURCE_DIR}/COPYING DESTINATION ${stage})

# ---- inst/: the m-files; Contents.m in a folder named after the package,
# which PKG_ADD puts on the path, so that "help kelvane" shows it ----------
file(GLOB mfiles ${SOURCE_DIR}/toolbox/*.m)
list(REMOVE_ITEM mfiles ${SOURCE_DIR}/toolbox/Contents.m)
file(COPY ${mfiles} ${SOURCE_DIR}/package/PKG_ADD ${SOURCE_DIR}/package/PKG_DEL
     DESTINATION ${stage}/inst)
file(GLOB private_mfiles ${SOURCE_DIR}/toolbox/private/*.m)
if(private_mfiles)
  file(COPY ${private_mfiles} DESTINATION ${stage}/inst/private)
endif()
file(COPY ${SOURCE_DIR}/toolbox/Contents.m DESTINATION ${stage}/inst/kelvane)

# ---- INDEX: the categories and functions of Contents.m --------------------
file(STRINGS ${SOURCE_DIR}/toolbox/Contents.m contents)
list(GET contents 0 title)
string(REGEX REPLACE "^%[ ]*" "" title "${title}")
string(REGEX REPLACE "\\.$" "" title "${title}")
set(index "kelvane >> ${title}\n")
set(category "")
set(listed "")
foreach(line IN LISTS contents)
  if(line MATCHES "^%   ([A-Za-z_][A-Za-z0-9_]*) +- ")
    if(category)
      string(APPEND index "${category}\n")
      set(category "")
    endif()
    string(APPEND index " ${CMAKE_MATCH_1}\n")
    list(APPEND listed ${CMAKE_MATCH_1})
  elseif(line MATCHES "^% ([A-Za-z].*)$")
    set(category "${CMAKE_MATCH_1}")
  endif()
endforeach()
file(WRITE ${stage}/INDEX "${index}")
foreach(mfile ${mfiles})
  get_filename_component(fname ${mfile} NAME_WE)
  if(NOT fname IN_LIST listed)
    # The Contents test (octave.Contents) fails on it too; the package
    # itself still works, with the function missing from its INDEX.
    message(WARNING "makePackage.cmake: toolbox/Contents.m does not list ${fname}")
  endif()
endforeach()

# ---- src/: the Makefile, each module's sources in a folder of its own, the
# headers of the include folders in theirs -----------------------------------
file(COPY ${SOURCE_DIR}/package/Makefile DESTINATION ${stage}/src)
foreach(module kelvane torvish photograph)
  string(TOUPPER ${module} upper)
  if(NOT ${upper}_SOURCES)
    message(FATAL_ERROR "makePackage.cmake: no sources for ${module}")
  endif()
  set(seen "")
  foreach(source ${${upper}_SOURCES})
    get_filename_component(base ${source} NAME)
    if(base IN_LIST seen)
      message(FATAL_ERROR "makePackage.cmake: two ${module} sources are named ${base}")
    endif()
    list(APPEND seen ${base})
    file(COPY ${source} DESTINATION ${stage}/src/${module})
  endforeach()
endforeach()
foreach(folder common host kelvane torvish photograph)
  # Whatever the sources can include: every file of the folder but the
  # sources themselves and the CMake list.
  file(GLOB headers LIST_DIRECTORIES false ${SOURCE_DIR}/${folder}/*)
  list(FILTER headers EXCLUDE REGEX "(\\.cpp|/CMakeLists\\.txt)$")
  file(MAKE_DIRECTORY ${stage}/src/${folder})
  if(headers)
    file(COPY ${headers} DESTINATION ${stage}/src/${folder})
  endif()
endforeach()

# ---- the tarball -------------------------------------------------------------
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${OUTPUT} ${name}
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "makePackage.cmake: tar failed (${status})")
endif()
message(STATUS "Octave package: ${OUTPUT}")
