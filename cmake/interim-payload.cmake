# Writes OUT/payload.rc: a header of the shipped shape and small chunks.
file(MAKE_DIRECTORY ${OUT})
set(rc "1 RCDATA { 16, 20, 0x39DF, 1, 5, 0x4110, 0, 0x2023, 0x3800 }\n")
foreach(i RANGE 2 26)
  string(APPEND rc "${i} RCDATA { 8, 0x1111, 0x2222, 0x3333, 0x4444 }\n")
endforeach()
file(WRITE ${OUT}/payload.rc "${rc}")
