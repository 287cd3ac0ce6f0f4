# Runs qtractor's plug-in scanner on the built plug-in and checks the line it prints:
#   CLAP|name|audio ins:outs|MIDI ins:outs|control ins:outs|flags|file|index|0xUID
# Says it is skipped when qtractor is not installed.
if(NOT SCANNER OR NOT EXISTS "${SCANNER}")
    message("qtractor_plugin_scan not found: install Debian's qtractor package to run this check. Skipped.")
    return()
endif()

get_filename_component(REQUEST_DIR "${PLUGIN}" DIRECTORY)
set(REQUEST_FILE "${REQUEST_DIR}/qtractor-scan-request.txt")
file(WRITE "${REQUEST_FILE}" "CLAP:${PLUGIN}\n")

# PRELOAD: the sanitizer runtime an instrumented plug-in needs; the scanner's own leaks are not ours.
set(COMMAND_LINE "${SCANNER}")
if(PRELOAD)
    set(COMMAND_LINE "${CMAKE_COMMAND}" -E env "LD_PRELOAD=${PRELOAD}" "ASAN_OPTIONS=detect_leaks=0" "${SCANNER}")
endif()

execute_process(COMMAND ${COMMAND_LINE}
    INPUT_FILE "${REQUEST_FILE}"
    OUTPUT_VARIABLE SCAN_OUTPUT
    ERROR_VARIABLE SCAN_ERRORS
    RESULT_VARIABLE SCAN_RESULT
    TIMEOUT 90)
file(REMOVE "${REQUEST_FILE}")

message("qtractor_plugin_scan answered:\n${SCAN_OUTPUT}")

string(REGEX MATCH "CLAP\\|[^\n]*" LINE "${SCAN_OUTPUT}")
if(NOT LINE)
    message(FATAL_ERROR "no CLAP line from the scanner (exit ${SCAN_RESULT}):\n${SCAN_ERRORS}")
endif()

string(REPLACE "|" ";" FIELDS "${LINE}")
list(GET FIELDS 1 NAME)
list(GET FIELDS 2 AUDIO)
list(GET FIELDS 3 MIDI)
list(GET FIELDS 4 CONTROLS)

if(NOT NAME STREQUAL "VELTRAMOR")
    message(FATAL_ERROR "name is '${NAME}', expected VELTRAMOR")
endif()
if(NOT AUDIO STREQUAL "2:2")
    message(FATAL_ERROR "audio ins:outs are ${AUDIO}, expected 2:2")
endif()
if(NOT MIDI MATCHES "^1:")
    message(FATAL_ERROR "MIDI ins:outs are ${MIDI}, expected one MIDI input")
endif()
string(REGEX MATCH "^[0-9]+" PARAMETER_COUNT "${CONTROLS}")
if(NOT PARAMETER_COUNT OR PARAMETER_COUNT LESS 20)
    message(FATAL_ERROR "control ins:outs are ${CONTROLS}, expected 20 parameters or more")
endif()
