# Runs a test program as on a machine set to German (LC_ALL=de_DE.UTF-8: a decimal comma, German
# messages of the libraries). The locale is built with localedef into a folder of its own (LOCPATH), so
# that the machine needs none installed.
#   cmake -DPROGRAM=<test program> -DFOLDER=<folder to make> [-DXML=<file>] -P germanlocale.cmake
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
execute_process(COMMAND localedef -i de_DE -f UTF-8 "${FOLDER}/de_DE.UTF-8" RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "localedef -i de_DE -f UTF-8 failed (packages libc-bin and locales): ${out}")
endif()
set(ENV{LOCPATH} "${FOLDER}")
set(ENV{LC_ALL} "de_DE.UTF-8")
set(ENV{LANG} "de_DE.UTF-8")
set(args "")
if(XML)
  list(APPEND args "--gtest_output=xml:${XML}")
endif()
execute_process(COMMAND "${PROGRAM}" ${args} RESULT_VARIABLE rc)
file(REMOVE_RECURSE "${FOLDER}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${args} with LC_ALL=de_DE.UTF-8: exit code ${rc}")
endif()
