# Runs an import demo program on a fresh folder and checks its exit code and a few of its counts, and
# that the demo's own target demo.gdb holds no order afterwards (read with GDAL's ogrinfo): the engine
# demo writes into a target of its own, so that the wizard's import is the only one in demo.gdb.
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
find_program(OGRINFO ogrinfo REQUIRED)
execute_process(COMMAND "${OGRINFO}" -ro -so "${FOLDER}/demo.gdb" awz_auftrag RESULT_VARIABLE rc
                OUTPUT_VARIABLE info ERROR_VARIABLE errors)
if(NOT rc EQUAL 0 OR NOT info MATCHES "Feature Count: 0\n")
  message(FATAL_ERROR "demo.gdb should hold no order after the engine demo (ogrinfo exit code ${rc}):\n${info}${errors}")
endif()
