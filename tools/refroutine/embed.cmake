# Writes OUT, a C++ source holding the bytes of BIN as refroutine::kImage.
file(READ ${BIN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" body "${body}")
file(WRITE ${OUT}
  "// Generated from expand.asm.\n#include \"tools/refroutine/routine.h\"\n"
  "namespace refroutine {\nconst uint8_t kImage[] = {\n${body}\n};\n"
  "const size_t kImageBytes = ${bytes};\n}  // namespace refroutine\n")
