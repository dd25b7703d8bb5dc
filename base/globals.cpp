#include "base/globals.h"

win::HINSTANCE appInstance;
char systemDirectory[PATH_BUFFER_SIZE];
