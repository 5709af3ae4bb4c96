# Writes the man page with the build's version in its title line, so that the version stays
# defined once (project(VERSION)); natively also compressed, as Debian wants man pages.
#   cmake -DIN=docs/rulesift.1 -DOUT=<build>/rulesift.1 -DVERSION=1.0.0 [-DGZIP=gzip]
#         -P manpage.cmake        (with GZIP also writes OUT.gz)
cmake_minimum_required(VERSION 3.20)
file(READ ${IN} page)
string(REGEX REPLACE "(\\.TH [^\n]*\"rulesift )[^\"]*\"" "\\1${VERSION}\"" page "${page}")
file(WRITE ${OUT} "${page}")
if(GZIP)
  execute_process(COMMAND ${GZIP} -9nkf ${OUT} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${GZIP} failed on ${OUT}")
  endif()
endif()
