# Reads res/rulesift.def, the one list of rulesift.dll's exports, for the export checks.
#
# rulesift_read_def(<def file> <prefix>) sets, in the caller's scope, the lists
#   <prefix>_NAMES       plain export names, in the file's order
#   <prefix>_SYMBOLS     the decorated __stdcall names (Filter_Close@4)
#   <prefix>_ORDINALS    their ordinals
# A line of any other form, a repeated name or a repeated ordinal stops with an error.
function(rulesift_read_def def prefix)
  file(STRINGS ${def} lines)
  set(names)
  set(symbols)
  set(ordinals)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^;" OR line MATCHES "^(LIBRARY|EXPORTS)( |$)")
      continue()
    endif()
    if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)@([0-9]+)[ \t]+@([0-9]+)$")
      message(FATAL_ERROR "${def}: not an export line: '${line}'")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(ordinal ${CMAKE_MATCH_3})
    if(name IN_LIST names OR ordinal IN_LIST ordinals)
      message(FATAL_ERROR "${def}: '${name}' or ordinal ${ordinal} appears twice")
    endif()
    list(APPEND names ${name})
    list(APPEND symbols ${name}@${CMAKE_MATCH_2})
    list(APPEND ordinals ${ordinal})
  endforeach()
  set(${prefix}_NAMES "${names}" PARENT_SCOPE)
  set(${prefix}_SYMBOLS "${symbols}" PARENT_SCOPE)
  set(${prefix}_ORDINALS "${ordinals}" PARENT_SCOPE)
endfunction()
