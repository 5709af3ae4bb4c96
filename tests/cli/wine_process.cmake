# The Windows tool under Wine, as a user runs it: `check` on fixture messages, a bad-input error,
# `explain`, and list commands whose files must come out byte for byte as the native tool writes
# them (CR LF). Run by CTest with -DTOOL, -DEMULATOR,
# -DFIXTURES and -DWORK.
function(run_tool out_var err_var rc_var)
  execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGN}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 120)
  string(REPLACE "\r\n" "\n" out "${out}")
  string(REPLACE "\r\n" "\n" err "${err}")
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${err_var} "${err}" PARENT_SCOPE)
  set(${rc_var} "${rc}" PARENT_SCOPE)
endfunction()

function(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "${what}:\n--- got ---\n${actual}\n--- expected ---\n${expected}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${FIXTURES}/filters.txt ${FIXTURES}/global.txt ${FIXTURES}/mail ${FIXTURES}/box.mbox
     DESTINATION ${WORK})
set(list_args --filters ${WORK}/filters.txt --global ${WORK}/global.txt --login ann
              --address ann@example.org)

run_tool(out err rc check --quiet ${list_args} ${WORK}/mail/lottery.eml ${WORK}/mail/invoice.eml
         ${WORK}/box.mbox)
expect("check status" "${rc}" "0")
expect("check output" "${out}"
"${WORK}/mail/lottery.eml: \"You are a WINNER\" -> 0x000000a1 Delete & Return + SPAM folder
${WORK}/mail/invoice.eml: \"Your invoice for December\" -> 0x00000018 Show & Save
${WORK}/box.mbox:1: \"[SPAM] or not?\" -> 0x00000081 Delete + SPAM folder
${WORK}/box.mbox:2: \"\\xcf\\xf0\\xe8\\xe2\\xe5\\xf2 news\" -> 0x00000080 SPAM folder
${WORK}/box.mbox:3: \"Photos\" -> 0x00000080 SPAM folder
")

run_tool(out err rc check --filters ${WORK}/none.txt ${WORK}/mail)
expect("missing list status" "${rc}" "2")
expect("missing list message" "${err}" "rulesift: ${WORK}/none.txt: no such filter file\n")
if(EXISTS ${WORK}/none.txt)
  message(FATAL_ERROR "a failed check created ${WORK}/none.txt")
endif()

run_tool(out err rc copy --create --filters ${WORK}/copy.txt --from ${WORK}/filters.txt)
expect("copy status" "${rc}" "0")
file(READ ${WORK}/copy.txt copied HEX)
file(READ ${FIXTURES}/filters.txt original HEX)
expect("copied file (hex)" "${copied}" "${original}")

run_tool(out err rc delete-all --yes --filters ${WORK}/copy.txt)
expect("delete-all status" "${rc}" "0")
file(READ ${WORK}/copy.txt emptied HEX)
expect("emptied file (hex)" "${emptied}" "416c6c3d3078300d0a")

run_tool(out err rc explain --quiet --filters ${WORK}/filters.txt
         ${WORK}/mail/lottery.eml)
expect("explain status" "${rc}" "0")
string(FIND "${out}" "    000 Subject / Contains any \"lottery, winner\" / Delete & Return\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "explain output lacks the matching rule:\n${out}")
endif()
