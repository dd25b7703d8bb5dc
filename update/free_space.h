// The free-space test before a file is written.
#pragma once

#include "platform/win16.h"

enum DiskRoom { HasRoom, NoRoom, QueryFailed };

// Whether the drive of path has more than length bytes free.
DiskRoom DiskHasRoom(const char* path, win::DWORD length);
