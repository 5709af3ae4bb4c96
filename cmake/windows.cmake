# The product for 32-bit Windows: rulesift.dll from the library objects, its resources, and its
# exports fixed by res/rulesift.def. Included by the top-level CMakeLists.txt when WIN32, after
# rulesift_obj and rulesift_static exist.
#
# The exports are __stdcall, so their symbols are decorated (_Filter_Close@4). The .def lists the
# decorated names with their fixed ordinals; --kill-at exports them undecorated, and dlltool -k
# makes an import library whose symbols keep the decoration (what a host compiled with
# include/rulesift.h refers to) while importing the plain names.

# Programs and the DLL land in one folder, so that every test program finds rulesift.dll beside it.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

enable_language(RC)

set(RULESIFT_DEF ${CMAKE_SOURCE_DIR}/res/rulesift.def)
set(RULESIFT_RC ${CMAKE_SOURCE_DIR}/res/rulesift.rc)
# What rulesift.rc includes: the resource ids and the string table.
set(RULESIFT_RC_DEPENDS ${CMAKE_SOURCE_DIR}/res/resource.h ${CMAKE_SOURCE_DIR}/res/strings.inc)

set(RULESIFT_WIN32_LIBS user32 gdi32 comctl32 advapi32)
target_link_libraries(rulesift_static PUBLIC ${RULESIFT_WIN32_LIBS})

add_library(rulesift SHARED $<TARGET_OBJECTS:rulesift_obj> ${RULESIFT_DEF} ${RULESIFT_RC})
set_target_properties(rulesift PROPERTIES PREFIX "" OUTPUT_NAME rulesift)
target_include_directories(rulesift PRIVATE ${CMAKE_SOURCE_DIR}/res ${CMAKE_SOURCE_DIR}/include
                                            ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(rulesift PRIVATE ${RULESIFT_WIN32_LIBS})
target_link_options(rulesift PRIVATE -Wl,--kill-at)
set_property(TARGET rulesift APPEND PROPERTY LINK_DEPENDS ${RULESIFT_DEF})
set_source_files_properties(${RULESIFT_RC} PROPERTIES OBJECT_DEPENDS "${RULESIFT_RC_DEPENDS}")
add_custom_command(TARGET rulesift POST_BUILD
  COMMAND ${RULESIFT_DLLTOOL} -k -d ${RULESIFT_DEF} -D rulesift.dll -l $<TARGET_LINKER_FILE:rulesift>
  COMMENT "Import library with decorated symbols for rulesift.dll"
  VERBATIM)
