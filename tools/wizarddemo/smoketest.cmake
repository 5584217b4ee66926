# Makes the demo in a fresh folder, writes the wizard's settings file as scripts/demo.sh does, runs the
# offscreen wizard check and checks its exit code and a few lines of its output.
#   cmake -DPROGRAM=<program> -DDEMODATA=<inspex-demodata> -DFOLDER=<folder> -P smoketest.cmake
file(REMOVE_RECURSE "${FOLDER}")
execute_process(COMMAND "${DEMODATA}" "${FOLDER}" RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "demo data: exit code ${rc}")
endif()
file(WRITE "${FOLDER}/Inspex-demo.ini"
     "kavenodatabase=${FOLDER}/demo.gdb\r\ncodingsystem=2 - VSA-KEK 2017\r\nvideopath=${FOLDER}\r\nimportxtf=${FOLDER}/demo.xtf\r\nCompareWithGisData=1\r\n")
execute_process(COMMAND "${PROGRAM}" "${FOLDER}/Inspex-demo.ini" RESULT_VARIABLE rc OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exit code ${rc}")
endif()
# The value-mapping questions come up through the data source's open workspace, as in the program; the
# pipe-assignment dialog opens from page 4b on the demo network, drawn and labelled.
foreach(expected
    "Frage / question: awz_inspektion_haltung.insp_verfahren = \"Kanalfernsehen\" -> 1"
    "Zuordnungsdialog / pipe-assignment dialog \\(Info\\): 10 Haltungen, 9 beschriftet, [1-9][0-9]* Bildpunkte"
    "Validierung \\(Seite 5a\\)"
    "  Datenimport:\n"
    "Haltungs-Untersuchungen importiert."
    "awz_auftrag +1\n"
    "AWZ_ZUSTAND_HALTUNG +13\n"
    "Exit-Code / exit code: 0")
  if(NOT output MATCHES "${expected}")
    message(FATAL_ERROR "missing in the output: ${expected}")
  endif()
endforeach()
