# The updater executable for this build's platform.

# kestrel_finish(TARGET [STAMP command]): the steps after the link. A release
# moves the debug information into TARGET's file name plus .debug beside it
# and strips the program, leaving a debug link that gdb follows; the stamp
# comes last, as nothing may change the file after it.
function(kestrel_finish name)
  cmake_parse_arguments(arg "" "" "STAMP" ${ARGN})
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${name}> $<TARGET_FILE_NAME:${name}>.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE_NAME:${name}>
      COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${name}>.debug $<TARGET_FILE_NAME:${name}>
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>
      COMMENT "Stripping ${name}, its debug information in ${name}.debug"
      VERBATIM)
  endif()
  if(arg_STAMP)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${arg_STAMP} $<TARGET_FILE:${name}>
      COMMENT "Stamping ${name}"
      VERBATIM)
  endif()
endfunction()

if(KESTREL_PLATFORM STREQUAL "host")
  enable_language(ASM)

  # kestrel_host_updater(NAME RES [DEPENDS target]): the updater over the
  # host platform with the .res file RES in an ELF section of its own,
  # 16-byte aligned, stamped right after the link. Tests make variants
  # with other resources the same way. A release links the C++ runtime in:
  # loading libstdc++ takes longer than the self-check's whole read.
  function(kestrel_host_updater name res)
    cmake_parse_arguments(arg "" "" "DEPENDS" ${ARGN})
    set(embed ${CMAKE_CURRENT_BINARY_DIR}/${name}_res.S)
    file(WRITE ${embed}
      "    .section .kestrel_res, \"a\"\n"
      "    .balign 16\n"
      "    .globl kestrel_res_start\n"
      "kestrel_res_start:\n"
      "    .incbin \"${res}\"\n"
      "    .globl kestrel_res_end\n"
      "kestrel_res_end:\n"
      "    .section .note.GNU-stack, \"\", @progbits\n")
    set_source_files_properties(${embed} PROPERTIES OBJECT_DEPENDS ${res})
    add_executable(${name} ${CMAKE_SOURCE_DIR}/platform/host/start/main.cpp ${CMAKE_SOURCE_DIR}/platform/host/base/seam.cpp
                           ${embed})
    if(arg_DEPENDS)
      add_dependencies(${name} ${arg_DEPENDS})
    endif()
    target_link_libraries(${name} PRIVATE kestrel_core kestrel_host)
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
      target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
      target_compile_options(${name} PRIVATE -Os)  # the host's main, for size as the rest of the platform
    endif()
    target_compile_definitions(${name} PRIVATE KESTREL_VERSION="${PROJECT_VERSION}")
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    if(TARGET kestrel-stamp)
      add_dependencies(${name} kestrel-stamp)
      kestrel_finish(${name} STAMP $<TARGET_FILE:kestrel-stamp>)
    else()
      kestrel_finish(${name})
    endif()
  endfunction()

  kestrel_host_updater(kestrel-updater ${KESTREL_RES} DEPENDS kestrel_res)
endif()

if(KESTREL_PLATFORM STREQUAL "win32")
  # The same .res, as a COFF object, gives the PE its resources.
  set(res_obj ${CMAKE_BINARY_DIR}/updater_res.o)
  add_custom_command(
    OUTPUT ${res_obj}
    COMMAND ${KESTREL_WINDRES} -i ${KESTREL_RES} -J res -O coff -o ${res_obj}
    DEPENDS kestrel_res ${KESTREL_RES}
    COMMENT "Converting the updater's resources for the PE"
    VERBATIM)
  add_custom_target(kestrel_win32_res DEPENDS ${res_obj})
  set_source_files_properties(${res_obj} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  set(KESTREL_WIN32_RES_OBJ ${res_obj})

  # A static GUI program; nothing may change the file after the stamp.
  function(kestrel_win32_program name)
    add_executable(${name} WIN32 ${ARGN})
    if("${KESTREL_WIN32_RES_OBJ}" IN_LIST ARGN)
      add_dependencies(${name} kestrel_win32_res)
    endif()
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  endfunction()
  find_program(KESTREL_STAMP kestrel-stamp PATHS ${KESTREL_TOOL_DIR} NO_DEFAULT_PATH)

  if(KESTREL_CORE_SOURCES)
    kestrel_win32_program(kestrel-updater ${KESTREL_WIN32_MAIN} ${res_obj})
    target_link_libraries(kestrel-updater PRIVATE kestrel_core kestrel_win32 kestrel_x86)
    if(KESTREL_STAMP)
      kestrel_finish(kestrel-updater STAMP ${KESTREL_STAMP})
    else()
      kestrel_finish(kestrel-updater)
      message(WARNING "kestrel-stamp not found in ${KESTREL_TOOL_DIR}: the PE is left unstamped")
    endif()
  else()
    message(STATUS "No updater code yet: the PE is not built")
  endif()

  if(KESTREL_TESTS)
    add_subdirectory(tests/win32/pe)
  endif()
endif()
