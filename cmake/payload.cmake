# The payload: kestrel-pack's resources for updater.rc, in ${KESTREL_PAYLOAD_RC}.
#
# Without KESTREL_PAYLOAD the payload is the demo release, made here with
# kestrel-vxd and kestrel-setup along with the other demo files, at stable
# paths in ${CMAKE_BINARY_DIR}/demo:
#   KESTRELV.100, KESTRELV.101  older drivers (master diskette, installed copy)
#   KESTRELV.103                the new driver, 80,351 bytes
#   SETUP.OLD                   the older setup program
#   SETUP.EXE                   the new setup program, 16,656 bytes
# A cross build takes the tools from ${KESTREL_TOOL_DIR}.
set(KESTREL_PAYLOAD_DIR ${CMAKE_BINARY_DIR}/payload)
set(KESTREL_PAYLOAD_RC ${KESTREL_PAYLOAD_DIR}/payload.rc)
set(KESTREL_DEMO_DIR ${CMAKE_BINARY_DIR}/demo)

foreach(tool kestrel-pack kestrel-vxd kestrel-setup)
  string(REPLACE "-" "_" var ${tool})
  if(TARGET ${tool})
    set(${var} $<TARGET_FILE:${tool}>)
    set(${var}_dep ${tool})
  else()
    set(${var} ${KESTREL_TOOL_DIR}/${tool})
    set(${var}_dep ${KESTREL_TOOL_DIR}/${tool})
  endif()
endforeach()

set(date "${KESTREL_PAYLOAD_DATE}")
set(time "${KESTREL_PAYLOAD_TIME}")
if(date STREQUAL "")
  set(date 1996-01-03)
endif()
if(time STREQUAL "")
  set(time 07:00:00)
endif()
if(NOT date MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  message(FATAL_ERROR "KESTREL_PAYLOAD_DATE: bad date '${date}' (YYYY-MM-DD)")
endif()
if(NOT time MATCHES "^[0-9][0-9]:[0-9][0-9]:[0-9][0-9]$")
  message(FATAL_ERROR "KESTREL_PAYLOAD_TIME: bad time '${time}' (HH:MM:SS)")
endif()

# The demo files.
set(demo_files)
function(kestrel_demo_file name)
  add_custom_command(
    OUTPUT ${KESTREL_DEMO_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTREL_DEMO_DIR}
    COMMAND ${ARGN} -o ${KESTREL_DEMO_DIR}/${name}
    DEPENDS ${kestrel_vxd_dep} ${kestrel_setup_dep}
    COMMENT "Making the demo file ${name}"
    VERBATIM)
  set(demo_files ${demo_files} ${KESTREL_DEMO_DIR}/${name} PARENT_SCOPE)
endfunction()
kestrel_demo_file(KESTRELV.100 ${kestrel_vxd} --file-version 1.00 --size 74207)
kestrel_demo_file(KESTRELV.101 ${kestrel_vxd} --file-version 1.01 --size 77519)
kestrel_demo_file(KESTRELV.103 ${kestrel_vxd} --file-version 1.03 --size 80351)
kestrel_demo_file(SETUP.OLD ${kestrel_setup} --file-version 1.00 --size 15888)
kestrel_demo_file(SETUP.EXE ${kestrel_setup} --file-version 1.03 --size 16656)
add_custom_target(kestrel_demo_files ALL DEPENDS ${demo_files})

if("${KESTREL_PAYLOAD}" STREQUAL "")
  set(source ${KESTREL_DEMO_DIR}/release)
  add_custom_command(
    OUTPUT ${source}/KESTRELV.386 ${source}/SETUP.EXE
    COMMAND ${CMAKE_COMMAND} -E make_directory ${source}
    COMMAND ${CMAKE_COMMAND} -E copy ${KESTREL_DEMO_DIR}/KESTRELV.103 ${source}/KESTRELV.386
    COMMAND ${CMAKE_COMMAND} -E copy ${KESTREL_DEMO_DIR}/SETUP.EXE ${source}/SETUP.EXE
    DEPENDS ${KESTREL_DEMO_DIR}/KESTRELV.103 ${KESTREL_DEMO_DIR}/SETUP.EXE
    VERBATIM)
  set(source_files ${source}/KESTRELV.386 ${source}/SETUP.EXE)
else()
  get_filename_component(source ${KESTREL_PAYLOAD} ABSOLUTE)
  if(NOT IS_DIRECTORY ${source})
    message(FATAL_ERROR "KESTREL_PAYLOAD: '${KESTREL_PAYLOAD}' is not a folder")
  endif()
  file(GLOB source_files CONFIGURE_DEPENDS ${source}/*)
endif()

add_custom_command(
  OUTPUT ${KESTREL_PAYLOAD_RC}
  COMMAND ${kestrel_pack} --date ${date} --time ${time} -o ${KESTREL_PAYLOAD_DIR} ${source}
  DEPENDS ${kestrel_pack_dep} ${source_files}
  COMMENT "Packing the payload from ${source}"
  VERBATIM)
add_custom_target(kestrel_payload DEPENDS ${KESTREL_PAYLOAD_RC})
