# The flag sets of host/compilerFlags.txt ("<set>: <flags>" lines).

# kt_compiler_flags(<variable> <set>): the flags of <set> as a list; a set
# the file lacks is a configure error.
function(kt_compiler_flags variable set)
  file(STRINGS ${PROJECT_SOURCE_DIR}/host/compilerFlags.txt lines REGEX "^${set}:")
  if(NOT lines)
    message(FATAL_ERROR "host/compilerFlags.txt has no set '${set}'")
  endif()
  string(REGEX REPLACE "^${set}:[ \t]*" "" flags "${lines}")
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${variable} ${flags} PARENT_SCOPE)
endfunction()
