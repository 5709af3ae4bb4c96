# The Windows tool under Wine, as a user runs it: `check` on fixture messages (with grep's exit
# statuses), a bad-input error, `sweep` and `deliver` (not in this build), `explain`, `lint`,
# and the list commands (add, remove, defaults, list, copy, delete-all, bases, delete-base) whose
# files must come out byte for byte as the native tool writes them (CR LF). Run by CTest with
# -DTOOL, -DEMULATOR, -DFIXTURES and -DWORK.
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
string(REPLACE "/" "\\" SHOWN "${WORK}")  # paths in the output are shown the Windows way

run_tool(out err rc check --quiet ${list_args} ${WORK}/mail/lottery.eml ${WORK}/mail/invoice.eml
         ${WORK}/box.mbox)
expect("check status" "${rc}" "0")
expect("check output" "${out}"
"${SHOWN}\\mail\\lottery.eml: \"You are a WINNER\" -> 0x000000a1 Delete & Return + SPAM folder
${SHOWN}\\mail\\invoice.eml: \"Your invoice for December\" -> 0x00000018 Show & Save
${SHOWN}\\box.mbox:1: \"[SPAM] or not?\" -> 0x00000081 Delete + SPAM folder
${SHOWN}\\box.mbox:2: \"\\xcf\\xf0\\xe8\\xe2\\xe5\\xf2 news\" -> 0x00000080 SPAM folder (no effect without Delete)
${SHOWN}\\box.mbox:3: \"Photos\" -> 0x00000080 SPAM folder (no effect without Delete)
")

run_tool(out err rc check --filters ${WORK}/none.txt ${WORK}/mail)
expect("missing list status" "${rc}" "2")
expect("missing list message" "${err}" "rulesift: ${SHOWN}\\none.txt: no such filter file\n")
if(EXISTS ${WORK}/none.txt)
  message(FATAL_ERROR "a failed check created ${WORK}/none.txt")
endif()

# The Windows tool has no sweep, and says so in one line.
run_tool(out err rc sweep --help)
expect("sweep status" "${rc}" "2")
expect("sweep message" "${err}"
       "rulesift: sweep is not in this build (it is in the native Linux build of rulesift)\n")
# Nor deliver.
run_tool(out err rc deliver --maildir ${WORK}/in)
expect("deliver status" "${rc}" "2")
expect("deliver message" "${err}"
       "rulesift: deliver is not in this build (it is in the native Linux build of rulesift)\n")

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

run_tool(out err rc check -c --only Delete ${list_args} ${WORK}/mail ${WORK}/box.mbox:1)
expect("check -c status" "${rc}" "0")
expect("check -c output" "${out}" "2\n")
run_tool(out err rc check -q --only Retrieve ${list_args} ${WORK}/mail)
expect("check -q status, nothing selected" "${rc}" "1")

# The list commands of the dialogs, and what they leave in the file.
run_tool(out err rc add --filters ${WORK}/filters.txt --field Subject --text cheap
         --action "Delete & SPAM folder")
expect("add status" "${rc}" "0")
expect("add output" "${out}"
       "added 005 Subject / Contains \"cheap\" / Delete + SPAM folder to ${SHOWN}\\filters.txt\n")
run_tool(out err rc remove --filters ${WORK}/filters.txt 0)
expect("remove status" "${rc}" "0")
run_tool(out err rc defaults --filters ${WORK}/filters.txt delete)
expect("defaults status" "${rc}" "0")
file(READ ${WORK}/filters.txt edited HEX)
set(want "All=0x1;<2 1 1>:@spam.example;<4 1 1>:X-Spam-Flag: YES;<3 1 18>:invoice")
list(APPEND want "<1 2 40>:\${ADDRESS}" "<3 1 81>:cheap" "")
string(REPLACE ";" "\r\n" want "${want}")
file(WRITE ${WORK}/want.txt "${want}")
file(READ ${WORK}/want.txt want HEX)
expect("edited file (hex)" "${edited}" "${want}")
run_tool(out err rc list --filters ${WORK}/filters.txt)
expect("list status" "${rc}" "0")
string(FIND "${out}" "004 Subject  Contains          cheap             Delete + SPAM folder\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "list output lacks the added rule:\n${out}")
endif()

file(WRITE ${WORK}/bad.txt "All=0x1\r\n<3 1 1:no gt\r\n")
run_tool(out err rc lint ${WORK}/bad.txt)
expect("lint status" "${rc}" "1")
expect("lint output" "${out}" "${SHOWN}\\bad.txt:2: no \">\" after the three numbers\n")

# A mailbox of several parts of 1 MB, read in place a part at a time by 4 threads: the same lines
# as one thread gives, and the threads end cleanly (the output would carry Wine's crash report).
file(READ ${WORK}/box.mbox box)
string(REPEAT "${box}" 7000 many)
file(WRITE ${WORK}/many.mbox "${many}")
run_tool(one err rc check --quiet ${list_args} ${WORK}/many.mbox)
expect("large mbox status" "${rc}" "0")
run_tool(four err rc check --quiet --jobs 4 ${list_args} ${WORK}/many.mbox)
expect("large mbox with 4 threads, status" "${rc}" "0")
if(NOT one STREQUAL four)
  message(FATAL_ERROR "large mbox: 4 threads give other output than one:\n${four}")
endif()
string(REGEX MATCHALL "\n" lines "${one}")
list(LENGTH lines count)
expect("large mbox lines" "${count}" "21000")

# Registry bases: a read-only command creates none; bases and delete-base manage them.
run_tool(out err rc list --registry RulesiftTest\\Missing)
expect("missing base status" "${rc}" "2")
run_tool(out err rc copy --registry RulesiftTest\\Acct --from ${WORK}/global.txt)
expect("copy into a base" "${rc}" "0")
run_tool(out err rc bases)
string(FIND "${out}" "HKEY_CURRENT_USER:\n" at)
string(FIND "${out}" "  RulesiftTest\\Acct\n" acct)
if(NOT at EQUAL 0 OR acct EQUAL -1 OR out MATCHES "Missing")
  message(FATAL_ERROR "bases:\n${out}")
endif()
run_tool(out err rc delete-base --yes RulesiftTest\\Acct)
expect("delete-base status" "${rc}" "0")
run_tool(out err rc list --registry RulesiftTest\\Acct)
expect("deleted base status" "${rc}" "2")
