# Checks that a document shows an example program as it is built:
#   cmake -DDOC=<file.md> -DSOURCE=<program.cpp> [-DPROGRAM=<command;args>] -P check_example.cmake
# The document must hold the source whole in a ```cpp block. With PROGRAM, the
# program must succeed and the document must hold its standard output whole in a
# ```text block, so that what a reader sees is what the program prints.
file(READ ${DOC} doc)
file(READ ${SOURCE} source)
string(FIND "${doc}" "```cpp\n${source}```" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DOC} does not show ${SOURCE} as it is (a ```cpp block holding the whole file)")
endif()
if(DEFINED PROGRAM)
  list(FILTER PROGRAM EXCLUDE REGEX "^$")
  execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} failed (${status}); it printed:\n${output}")
  endif()
  string(FIND "${doc}" "```text\n${output}```" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${DOC} does not show what ${SOURCE} prints (a ```text block):\n${output}")
  endif()
endif()
