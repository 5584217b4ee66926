# Runs test cases with a temporary folder (TMPDIR) that only its owner may enter, as root's may be:
# the cases whose children run as the unprivileged user, and those of the PostgreSQL test server,
# which runs as that user, must then find what those processes use in a folder that user may reach.
#   cmake -DPROGRAM=<test program> -DFILTER=<gtest filter> -DFOLDER=<folder to make> [-DXML=<file>]
#         -P privatetmpdir.cmake
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
file(CHMOD "${FOLDER}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{TMPDIR} "${FOLDER}")
set(args "--gtest_filter=${FILTER}")
if(XML)
  list(APPEND args "--gtest_output=xml:${XML}")
endif()
execute_process(COMMAND "${PROGRAM}" ${args} RESULT_VARIABLE rc)
file(REMOVE_RECURSE "${FOLDER}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${args} with TMPDIR=${FOLDER}: exit code ${rc}")
endif()
