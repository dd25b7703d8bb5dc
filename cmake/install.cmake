# Installing the host build (cmake --install BUILD --prefix DIR): the updater
# and the tools in bin/, a manual page for each in share/man/man1/. help2man
# writes each page from the program's own --help (its options and exit
# codes) and man/PROGRAM.h2m (examples, the files it reads and writes, the
# transcript's events), so the help text is the one source of what both
# say of the options. The programs are copied byte for byte: the updater's
# integrity stamp covers all of it.
find_program(KESTREL_HELP2MAN help2man REQUIRED)
include(GNUInstallDirs)
set(KESTREL_MAN_DIR ${CMAKE_BINARY_DIR}/man)

set(man_pages)
# kestrel_installed_program(TARGET SUMMARY): the program and its page; SUMMARY
# is the page's NAME line.
function(kestrel_installed_program target summary)
  set(page ${KESTREL_MAN_DIR}/${target}.1)
  set(include ${CMAKE_SOURCE_DIR}/man/${target}.h2m)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTREL_MAN_DIR}
    COMMAND ${KESTREL_HELP2MAN} --no-info --section=1 --name=${summary} --include=${include}
            --version-string=${PROJECT_VERSION} --output=${page} $<TARGET_FILE:${target}>
    DEPENDS ${target} ${include}
    COMMENT "Writing the manual page of ${target}"
    VERBATIM)
  install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(man_pages ${man_pages} ${page} PARENT_SCOPE)
endfunction()

kestrel_installed_program(kestrel-updater
  "bring a Kestrel for Windows driver up to 1.03 on a simulated Windows 3.1 machine")
kestrel_installed_program(kestrel-pack "write the updater's payload resources")
kestrel_installed_program(kestrel-stamp "set the integrity stamp of a finished updater")
kestrel_installed_program(kestrel-vxd "write a Kestrel driver file (an LE virtual device) for tests and the demo")
kestrel_installed_program(kestrel-setup "write a stand-in SETUP.EXE for the demo's master diskette")
add_custom_target(kestrel_man_pages ALL DEPENDS ${man_pages})
