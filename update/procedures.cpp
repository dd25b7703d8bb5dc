#include "update/procedures.h"

#include "base/busy.h"
#include "base/format.h"
#include "base/globals.h"
#include "base/messages.h"
#include "driver/extract.h"
#include "expand/window.h"
#include "payload/payload.h"
#include "resources/ids.h"
#include "update/digest.h"
#include "update/helpers.h"
#include "update/recovery.h"
#include "update/writer.h"

using namespace win;

static const char TEMPORARY_NAME[] = "kesttemp.386";
static const char SETUP_NAME[] = "SETUP.EXE";

// The paths of one driver update: the driver, the temporary base, and the
// numbered temporary and backup names.
struct DriverPaths {
    char driver[PATH_BUFFER_SIZE];
    char temporaryBase[PATH_BUFFER_SIZE];
    char temporary[PATH_BUFFER_SIZE];
    char backup[PATH_BUFFER_SIZE];
};

// Steps 4 to 10 of either update, from the prepared window to the second
// rename; 1 when the new driver is in place. Reports its own failures.
static BOOL ReplaceDriver(HWND dialog, DriverPaths* p) {
    if (!PrepareExpansionWindow()) {
        ReportFailure(dialog, IDS_CALL_SUPPORT);
        return 0;
    }
    if (!MakeNumberedName(p->temporaryBase, p->temporary) || !MakeNumberedName(p->driver, p->backup)) {
        ReportFailure(dialog, IDS_CALL_SUPPORT);
        return 0;
    }
    if (!WriteExpandedDriver(dialog, p->temporary)) return 0;
    if (FilesIdentical(p->driver, p->temporary)) {
        ReportFailure(dialog, IDS_ALREADY_CURRENT);
        DosDeleteFile(p->temporary);
        return 0;
    }
    if (DosRenameFile(p->driver, p->backup) != 0) {
        ReportFailure(dialog, IDS_RENAME_FAILED);
        return 0;
    }
    if (DosRenameFile(p->temporary, p->driver) != 0) {
        // Put the old driver back, so the target keeps a working one.
        DosRenameFile(p->backup, p->driver);
        ReportFailure(dialog, IDS_RENAME_FAILED);
        return 0;
    }
    return 1;
}

// The installed copy's driver and temporary base paths; 0 when they do not fit.
static BOOL InstalledPaths(DriverPaths* p) {
    return FormatFits(p->driver, PATH_BUFFER_SIZE, "%s\\%s", systemDirectory, DRIVER_NAME) &&
           FormatFits(p->temporaryBase, PATH_BUFFER_SIZE, "%s\\%s", systemDirectory, TEMPORARY_NAME);
}

static void ShowSuccess(HWND dialog, const DriverPaths* p) {
    ShowFormattedBox(dialog, IDS_OLD_SAVED_AS, IDS_UPDATE_SUCCESSFUL, MB_OK, DRIVER_NAME, p->backup);
    SendMessage(dialog, WM_CLOSE, 0, 0);
}

void UpdateInstalledCopy(HWND dialog) {
    HCURSOR previous = BeginBusy(dialog, IDC_UPDATE_INSTALLED);
    DriverPaths p;
    if (!InstalledPaths(&p)) {
        ReportFailure(dialog, IDS_CALL_SUPPORT);
    } else if (!ExtractExpansionRoutine(p.driver, RoutineArea)) {
        ReportFailure(dialog, IDS_CALL_SUPPORT);
    } else if (ReplaceDriver(dialog, &p)) {
        ShowSuccess(dialog, &p);
    }
    ReleaseExpansionWindow();
    SetCursor(previous);
}

void UpdateMasterDiskette(HWND dialog) {
    if (ShowConfirmationBox(dialog) == IDCANCEL) return;
    HCURSOR previous = BeginBusy(dialog, IDC_UPDATE_MASTER);
    char letter;
    if (DiskHasLabel("A:\\*.*", "KESTRELD.SK") || DiskHasLabel("A:\\*.*", "KESTREL_.DSK"))
        letter = 'A';
    else if (DiskHasLabel("B:\\*.*", "KESTRELD.SK") || DiskHasLabel("B:\\*.*", "KESTREL_.DSK"))
        letter = 'B';
    else {
        ReportFailure(dialog, IDS_LABEL_NOT_FOUND);
        SetCursor(previous);
        return;
    }
    DriverPaths p;
    char setup[PATH_BUFFER_SIZE];
    FormatText(p.driver, PATH_BUFFER_SIZE, "%c:\\%s", letter, DRIVER_NAME);
    FormatText(p.temporaryBase, PATH_BUFFER_SIZE, "%c:\\%s", letter, TEMPORARY_NAME);
    FormatText(setup, PATH_BUFFER_SIZE, "%c:\\%s", letter, SETUP_NAME);
    CompleteInterruptedUpdate(dialog, p.driver, p.temporaryBase);
    if (!ExtractExpansionRoutine(p.driver, RoutineArea)) {
        ReportFailure(dialog, IDS_UNKNOWN_VERSION);
    } else if (ReplaceDriver(dialog, &p)) {
        UpdateSetupProgram(setup);
        ShowSuccess(dialog, &p);
    }
    ReleaseExpansionWindow();
    SetCursor(previous);
}

void CompleteInstalledUpdate(HWND dialog) {
    DriverPaths p;
    if (InstalledPaths(&p)) CompleteInterruptedUpdate(dialog, p.driver, p.temporaryBase);
}

BOOL UpdateSetupProgram(const char* setupPath) {
    char temporary[PATH_BUFFER_SIZE];
    if (DiskHasRoom(setupPath, PayloadHeader.setupLength) != HasRoom) return 0;
    if (!MakeNumberedName(setupPath, temporary)) return 0;
    ChunkRange chunks = SetupChunks(PayloadHeader);
    if (!WriteExpandedFile(0, temporary, chunks.first, chunks.last, PayloadHeader.setupLength,
                           payload_format::kDigestSetup))
        return 0;
    OFSTRUCT of;
    if (OpenFile(setupPath, &of, OF_EXIST) != HFILE_ERROR) {
        if (FilesIdentical(setupPath, temporary)) {
            DosDeleteFile(temporary);
            return 0;
        }
        if (DosDeleteFile(setupPath) != 0) return 0;
    } else if (of.nErrCode != DOSERR_FILE_NOT_FOUND) {
        DosDeleteFile(temporary);
        return 0;
    }
    DosRenameFile(temporary, setupPath);
    return 1;
}
