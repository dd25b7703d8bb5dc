#include "update/writer.h"

#include "base/messages.h"
#include "expand/window.h"
#include "formats/resource_ids.h"
#include "payload/payload.h"
#include "update/digest.h"
#include "update/free_space.h"

using namespace win;

// Closes (unless the close itself failed), shows the support text, deletes.
static BOOL FailWrite(HWND reportTo, HFILE file, const char* path) {
    if (file != HFILE_ERROR) _lclose(file);
    if (reportTo) ReportFailure(reportTo, IDS_CALL_SUPPORT);
    DosDeleteFile(path);
    return 0;
}

BOOL WriteExpandedFile(HWND reportTo, const char* path, WORD firstChunk, WORD lastChunk, DWORD length,
                       UINT digestRecord) {
    OFSTRUCT of;
    HFILE file = OpenFile(path, &of, OF_CREATE | OF_SHARE_EXCLUSIVE | OF_WRITE);
    if (file == HFILE_ERROR) {
        if (reportTo) ReportFailure(reportTo, IDS_CALL_SUPPORT);
        return 0;
    }
    DWORD crc = 0, written = 0;
    WORD chunk = firstChunk;
    LONG remaining = LONG(length);
    while (chunk <= lastChunk && remaining > 0) {
        // A chunk that is absent, empty or too long for the input area, and a
        // routine that faults or does not come back, end the write.
        if (chunk >= payload_format::kChunkTableEntries || !ChunkTable[chunk]) return FailWrite(reportTo, file, path);
        DWORD n = CopyCountedBlock(InputArea, ChunkTable[chunk], AREA_SIZE);
        if (n == 0) return FailWrite(reportTo, file, path);
        if (!CallExpansionRoutine(codeSelector, dataSelector, INPUT_AREA_OFFSET, OUTPUT_AREA_OFFSET, n))
            return FailWrite(reportTo, file, path);
        UINT piece = UINT(remaining > LONG(AREA_SIZE) ? AREA_SIZE : UINT(remaining));
        if (_lwrite(file, OutputArea, piece) != piece) return FailWrite(reportTo, file, path);
        crc = Crc32(crc, OutputArea, piece);
        written += piece;
        ++chunk;
        remaining -= LONG(AREA_SIZE);
    }
    // What was expanded must be the file the payload describes.
    DWORD expectedCrc, expectedLength;
    INT digest = LoadFileDigest(digestRecord, &expectedCrc, &expectedLength);
    if (digest < 0 || (digest > 0 && (crc != expectedCrc || written != expectedLength)))
        return FailWrite(reportTo, file, path);
    if (DosSetFileDateTime(file, PayloadHeader.fileDate, PayloadHeader.fileTime) != 0)
        return FailWrite(reportTo, file, path);
    if (_lclose(file) != 0) return FailWrite(reportTo, HFILE_ERROR, path);
    return 1;
}

BOOL WriteExpandedDriver(HWND dialog, const char* path) {
    switch (DiskHasRoom(path, PayloadHeader.driverLength)) {
        case QueryFailed:
            ReportFailure(dialog, IDS_CALL_SUPPORT);
            return 0;
        case NoRoom:
            ReportFailure(dialog, IDS_DISK_FULL);
            return 0;
        case HasRoom: break;
    }
    ChunkRange chunks = DriverChunks(PayloadHeader);
    return WriteExpandedFile(dialog, path, chunks.first, chunks.last, PayloadHeader.driverLength,
                             payload_format::kDigestDriver);
}
