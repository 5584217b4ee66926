# Runs an import demo program on a fresh folder and checks its exit code and a few of its counts.
#   cmake -DPROGRAM=<program> -DFOLDER=<folder> -DEDITION=<text of the edition line> -P smoketest.cmake
file(REMOVE_RECURSE "${FOLDER}")
execute_process(COMMAND "${PROGRAM}" "${FOLDER}" RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exit code ${rc}")
endif()
foreach(expected
    "${EDITION}"
    "Unerwartete Fragen / unexpected questions: 0"
    "awz_auftrag +1\n"
    "awz_inspektion_haltung +4\n"
    "AWZ_ZUSTAND_HALTUNG +13\n"
    "AWZR_INSPEKTION_HALTUNG +3\n"
    "awz_inspektion_knoten +1\n"
    "AWZ_ZUSTAND_Knoten +3\n"
    "4 Haltungs-Untersuchungen importiert."
    "1 Haltungs-Untersuchungen k")
  if(NOT output MATCHES "${expected}")
    message(FATAL_ERROR "missing in the output: ${expected}")
  endif()
endforeach()
