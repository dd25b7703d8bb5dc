# cmake/: the build's helpers: libraries, the payload, the updater executable,
# the mingw-w64 toolchain.
# kestrel_library(NAME sources...): a static library, or an empty interface
# library while a folder has no sources yet.
function(kestrel_library name)
  if(ARGN)
    add_library(${name} STATIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
  endif()
endfunction()
