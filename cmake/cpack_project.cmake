# Read by cpack before each generator of the Windows packages: the time that strip writes into
# the PE headers of the staged DLL and programs, the same for every generator (see package.cmake).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_RULESIFT_STRIP_EPOCH}")
endif()
