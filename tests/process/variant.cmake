# Writes OUT: the payload lines of IN with one resource changed, for MODE:
#   zerochunk  chunk 3 has a count of 0
#   bigchunk   chunk 3 has a count of 4,097
#   baddigest  the digest's CRC-32 values are wrong (lengths right)
#   digestcount   the digest's count is 15, one short of its two records
#   digestlength  the digest gives the driver one byte more than the header
file(STRINGS ${IN} lines)
set(out "")
string(REPEAT ", 0" 2049 zeros)
foreach(line ${lines})
  if(MODE STREQUAL "zerochunk" AND line MATCHES "^3 RCDATA")
    set(line "3 RCDATA { 0, 0 }")
  elseif(MODE STREQUAL "bigchunk" AND line MATCHES "^3 RCDATA")
    set(line "3 RCDATA { 4097${zeros} }")
  elseif(MODE STREQUAL "baddigest" AND line MATCHES "^98 RCDATA")
    set(line "98 RCDATA { 16, 0x1111, 0x2222, 0x39DF, 1, 0x3333, 0x4444, 0x4110, 0 }")
  elseif(MODE STREQUAL "digestcount" AND line MATCHES "^98 RCDATA")
    set(line "98 RCDATA { 15, 0x1111, 0x2222, 0x39DF, 1, 0x3333, 0x4444, 0x4110, 0 }")
  elseif(MODE STREQUAL "digestlength" AND line MATCHES "^98 RCDATA")
    set(line "98 RCDATA { 16, 0x1111, 0x2222, 0x39E0, 1, 0x3333, 0x4444, 0x4110, 0 }")
  endif()
  string(APPEND out "${line}\n")
endforeach()
file(WRITE ${OUT} "${out}")
