// driver/: inspection of a driver file: finding and adapting the expansion
// routine (extract.h) and the installed-version probe (probe.h). It may
// include base/, platform/win16.h and formats/.
//
// Routine extraction.
#include "driver/extract.h"

using namespace win;

namespace {

const UINT kRoutineBytes = 1024;
const UINT kSearchStep = 16;

const BYTE kSignature[5] = {0x60, 0xFC, 0x83, 0xF9, 0x04};
const BYTE kCallReplacement[7] = {0x86, 0xC4, 0xC1, 0xC0, 0x10, 0x86, 0xC4};
const BYTE kTableOffset[4] = {0x00, 0x02, 0x00, 0x00};

int HasSignature(const BYTE* p) {
    for (int i = 0; i < 5; ++i)
        if (p[i] != kSignature[i]) return 0;
    return 1;
}

// The block offset of the first signature at a 16-byte step, or -1.
int FindSignature(const BYTE* block, UINT count) {
    UINT steps = count / kSearchStep;
    for (UINT s = 0; s < steps; ++s)
        if (HasSignature(block + s * kSearchStep)) return int(s * kSearchStep);
    return -1;
}

// The three adaptations, in order.
BOOL AdaptRoutine(BYTE* r) {
    UINT call = 0;
    while (call + 7 <= kRoutineBytes && !(r[call] == 0xE8 && r[call + 5] == 0x0F && r[call + 6] == 0xC8)) ++call;
    if (call + 7 > kRoutineBytes) return 0;
    for (int i = 0; i < 7; ++i) r[call + i] = kCallReplacement[i];

    UINT ret = call + 7;
    while (ret + 2 <= kRoutineBytes && !(r[ret] == 0x61 && r[ret + 1] == 0xC3)) ++ret;
    if (ret + 2 > kRoutineBytes) return 0;
    r[ret + 1] = 0xCB;

    for (UINT i = 0; i + 4 <= kRoutineBytes; ++i) {
        if (r[i] == 0x01 && r[i + 1] == 0xF3 && r[i + 2] == 0xF3 && r[i + 3] == 0xF3)
            for (int k = 0; k < 4; ++k) r[i + k] = kTableOffset[k];
    }
    return 1;
}

}  // namespace

// _llseek gives -1 both for a failure and for the position 0xFFFFFFFF, so a
// seek there cannot be checked; nothing can be read there either (a DOS file
// is at most 0xFFFFFFFF bytes long), so it fails as the read would.
BOOL ReadExactAt(HFILE file, DWORD position, void* buffer, UINT count) {
    if (position == 0xFFFFFFFFu || _llseek(file, LONG(position), 0) != LONG(position) ||
        _lread(file, buffer, count) != count) {
        _lclose(file);
        return 0;
    }
    return 1;
}

BOOL ExtractExpansionRoutine(const char* path, BYTE* area) {
    OFSTRUCT of;
    HFILE file = OpenFile(path, &of, OF_READ);
    if (file == HFILE_ERROR) return 0;

    DWORD blockStart = 0;
    int found;
    for (;;) {
        UINT n = _lread(file, area, kRoutineBytes);
        if (n == 0xFFFF) {
            _lclose(file);
            return 0;
        }
        found = FindSignature(area, n);
        if (found >= 0) break;
        if (n == 0) {
            _lclose(file);
            return 0;
        }
        blockStart += n;
    }
    if (!ReadExactAt(file, blockStart + DWORD(found), area, kRoutineBytes)) return 0;
    _lclose(file);

    if (!HasSignature(area)) return 0;
    return AdaptRoutine(area);
}
