# Checks the import library for Microsoft's linker against res/rulesift.def:
#   cmake -DLIB=rulesift.lib -DDEF=rulesift.def -DREADOBJ=llvm-readobj -DNM=llvm-nm
#         -P check_msvc_implib.cmake
# Every export of the .def has one short import member of rulesift.dll, of type code, whose
# symbols are the decorated __stdcall names a host's compiler emits for the header's prototypes
# (_Filter_Close@4 and __imp__Filter_Close@4) and whose import name is found by undecorating
# them (Filter_Close, the name the DLL exports); there is no other import; the archive holds
# the import descriptor and the thunk terminator that Microsoft's linker expects.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/rulesift_def.cmake)
rulesift_read_def(${DEF} DEF)

execute_process(COMMAND ${READOBJ} --coff-imports ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READOBJ} failed on ${LIB}")
endif()
# One block per archive member, each beginning with its "File:" line.
string(REPLACE "\nFile: " "\n;File: " out "${out}")
set(problems "")
set(seen)
foreach(block IN LISTS out)
  if(NOT block MATCHES "Format: COFF-import-file")
    continue()
  endif()
  if(NOT block MATCHES "^File: rulesift\\.dll\n")
    string(APPEND problems "  an import member is not for rulesift.dll: ${block}\n")
  endif()
  if(NOT block MATCHES "Symbol: __imp__([A-Za-z0-9_]+@[0-9]+)\n")
    string(APPEND problems "  an import member has no __imp__ symbol: ${block}\n")
    continue()
  endif()
  set(symbol ${CMAKE_MATCH_1})
  list(APPEND seen ${symbol})
  string(REGEX REPLACE "[@\\.]" "\\\\\\0" pattern "${symbol}")
  if(NOT block MATCHES "Symbol: _${pattern}\n")
    string(APPEND problems "  ${symbol}: no thunk symbol _${symbol}\n")
  endif()
  if(NOT block MATCHES "Type: code\n")
    string(APPEND problems "  ${symbol}: not imported as code\n")
  endif()
  if(NOT block MATCHES "Name type: undecorate\n")
    string(APPEND problems "  ${symbol}: the import name is not the undecorated name\n")
  endif()
endforeach()
foreach(symbol IN LISTS DEF_SYMBOLS)
  if(NOT symbol IN_LIST seen)
    string(APPEND problems "  ${symbol} of the .def has no import member\n")
  endif()
endforeach()
foreach(symbol IN LISTS seen)
  if(NOT symbol IN_LIST DEF_SYMBOLS)
    string(APPEND problems "  ${symbol} is imported but not in the .def\n")
  endif()
endforeach()

execute_process(COMMAND ${NM} ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
# The thunk terminator's name begins with the byte 0x7F, as Microsoft's librarian writes it.
string(ASCII 127 del)
foreach(symbol __IMPORT_DESCRIPTOR_rulesift __NULL_IMPORT_DESCRIPTOR ${del}rulesift_NULL_THUNK_DATA)
  if(NOT out MATCHES "[0-9a-f]+ [A-Z] ${symbol}\n")
    string(APPEND problems "  ${symbol} is not defined in the archive\n")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "${LIB} does not match ${DEF}:\n${problems}")
endif()
list(LENGTH seen count)
message(STATUS "${LIB}: ${count} imports of rulesift.dll, as the .def lists")
