#include "platform/win32/handles.h"

namespace win32 {

namespace {

// DOS gives 0 to 4 to the standard devices; the program's files start at 5.
const int kFirstHandle = 5;
const int kHandleCount = 64;
HFILE handles[kHandleCount];
bool used[kHandleCount];

int SlotOf(win::HFILE file) {
    int slot = file - kFirstHandle;
    if (slot < 0 || slot >= kHandleCount || !used[slot]) return -1;
    return slot;
}

}  // namespace

win::HFILE AddHandle(HFILE file) {
    for (int slot = 0; slot < kHandleCount; ++slot) {
        if (!used[slot]) {
            used[slot] = true;
            handles[slot] = file;
            return static_cast<win::HFILE>(kFirstHandle + slot);
        }
    }
    return win::HFILE_ERROR;
}

HFILE FindHandle(win::HFILE file) {
    int slot = SlotOf(file);
    return slot < 0 ? kNoFile : handles[slot];
}

HANDLE FindFileHandle(win::HFILE file) {
    int slot = SlotOf(file);
    return slot < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(static_cast<INT_PTR>(handles[slot]));
}

void RemoveHandle(win::HFILE file) {
    int slot = SlotOf(file);
    if (slot >= 0) used[slot] = false;
}

}  // namespace win32
