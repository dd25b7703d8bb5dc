#include "driver/probe.h"

#include "base/format.h"
#include "base/globals.h"
#include "driver/extract.h"
#include "formats/bytes.h"

using namespace win;
using bytes::Get16;
using bytes::Get32;

namespace {

// Where the probe finds the version: MZ header, LE header, the first entry
// bundle and the device descriptor block.
const UINT kMzBytes = 64;
const UINT kMzRelocations = 0x18;
const UINT kMzNewHeader = 0x3C;
const WORD kMinRelocationOffset = 0x40;
const UINT kLeBytes = 256;
const UINT kLeEntryTable = 0x5C;
const UINT kLeDataPages = 0x80;
const UINT kLeDeviceId = 0xC0;
const UINT kBundleBytes = 11;
const UINT kBundleFirstOffset = 5;
const UINT kDdbBytes = 50;
const UINT kDdbDeviceId = 6;
const UINT kDdbMajor = 8;
const UINT kDdbMinor = 9;

const UINT kTextBytes = 80;

}  // namespace

void ProbeInstalledVersion(const char* directory, HWND dialog, INT controlId) {
    BYTE probeBuffer[kLeBytes];
    char path[PATH_BUFFER_SIZE];
    if (!FormatFits(path, PATH_BUFFER_SIZE, "%s\\%s", directory, DRIVER_NAME)) return;

    OFSTRUCT of;
    HFILE file = OpenFile(path, &of, OF_READ);
    if (file == HFILE_ERROR) return;

    if (!ReadExactAt(file, 0, probeBuffer, kMzBytes)) return;
    if (probeBuffer[0] != 'M' || probeBuffer[1] != 'Z' || Get16(probeBuffer + kMzRelocations) < kMinRelocationOffset) {
        _lclose(file);
        return;
    }
    DWORD newHeader = Get32(probeBuffer + kMzNewHeader);

    if (!ReadExactAt(file, newHeader, probeBuffer, kLeBytes)) return;
    if (probeBuffer[0] != 'L' || probeBuffer[1] != 'E') {
        _lclose(file);
        return;
    }
    WORD deviceId = Get16(probeBuffer + kLeDeviceId);
    DWORD dataPages = Get32(probeBuffer + kLeDataPages);
    DWORD entryTable = Get32(probeBuffer + kLeEntryTable);

    if (!ReadExactAt(file, newHeader + entryTable, probeBuffer, kBundleBytes)) return;
    DWORD firstEntry = Get32(probeBuffer + kBundleFirstOffset);

    if (!ReadExactAt(file, dataPages + firstEntry, probeBuffer, kDdbBytes)) return;
    _lclose(file);

    if (Get16(probeBuffer + kDdbDeviceId) != deviceId) return;

    char text[kTextBytes];
    INT length = GetDlgItemText(dialog, controlId, text, INT(kTextBytes));
    if (length < 0) length = 0;
    if (length > INT(kTextBytes - 1)) length = INT(kTextBytes - 1);
    text[length] = 0;
    // After the last space; a text without one gets a space first.
    INT space = -1;
    for (INT i = 0; i < length; ++i)
        if (text[i] == ' ') space = i;
    UINT at;
    if (space >= 0) {
        at = UINT(space + 1);
    } else {
        at = UINT(length) + 1;
        if (at >= kTextBytes) return;
        text[length] = ' ';
    }
    FormatText(text + at, kTextBytes - at, "(%u.%2.2u)", UINT(probeBuffer[kDdbMajor]), UINT(probeBuffer[kDdbMinor]));
    SetDlgItemText(dialog, controlId, text);
    EnableWindow(GetDlgItem(dialog, controlId), TRUE);
}
