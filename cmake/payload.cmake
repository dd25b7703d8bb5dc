# Interim payload: chunk bytes of the shipped header's shape, until the
# reference compressor makes the demo release.
set(KESTREL_PAYLOAD_RC ${CMAKE_BINARY_DIR}/payload/payload.rc)
add_custom_command(
  OUTPUT ${KESTREL_PAYLOAD_RC}
  COMMAND ${CMAKE_COMMAND} -DOUT=${CMAKE_BINARY_DIR}/payload -P ${CMAKE_SOURCE_DIR}/cmake/interim-payload.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/interim-payload.cmake
  VERBATIM)
add_custom_target(kestrel_payload DEPENDS ${KESTREL_PAYLOAD_RC})
