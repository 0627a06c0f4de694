# How a module's host-free core is built, once for the module and the tests,
# and again in variants for the tests.

# kt_add_core(<name> ENTRY <entry file> SOURCES <file> ... LIBRARIES <target> ...)
# A static library of the core from the calling folder, which is also its
# include folder.  <NAME>_MODULE_SOURCES (the entry file and the core's
# sources, absolute) is what the builds against a real host's own headers
# compile: the toolbox's Octave build and the Octave package.
function(kt_add_core name)
  cmake_parse_arguments(arg "" "ENTRY" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${arg_LIBRARIES})
  set(sources ${arg_ENTRY} ${arg_SOURCES})
  list(TRANSFORM sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  get_filename_component(module ${arg_ENTRY} NAME_WE)
  string(TOUPPER ${module} module)
  set(${module}_MODULE_SOURCES ${sources} PARENT_SCOPE)
endfunction()

# kt_add_core_variant(<core> <variant> <definition>): the sources of <core>
# compiled again with <definition>, as the library <core>_<variant>, which
# tests link in place of <core>.
function(kt_add_core_variant core variant definition)
  get_target_property(sources ${core} SOURCES)
  get_target_property(folder ${core} SOURCE_DIR)
  get_target_property(libraries ${core} INTERFACE_LINK_LIBRARIES)
  list(TRANSFORM sources PREPEND ${folder}/)
  add_library(${core}_${variant} STATIC ${sources})
  target_compile_definitions(${core}_${variant} PUBLIC ${definition})
  target_include_directories(${core}_${variant} PUBLIC ${folder})
  target_link_libraries(${core}_${variant} PUBLIC ${libraries})
endfunction()
