#include "update/procedures.h"

#include "base/busy.h"
#include "base/format.h"
#include "base/globals.h"
#include "base/messages.h"
#include "driver/extract.h"
#include "expand/window.h"
#include "formats/resource_ids.h"
#include "payload/payload.h"
#include "update/digest.h"
#include "update/file_checks.h"
#include "update/free_space.h"
#include "update/numbered_names.h"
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

// After a failed rename, the temporary file goes once the driver is back in
// place: kept, a later start would install it once the user had removed
// KESTRELV.386. With no driver (a rename may fail after it was made, or the
// old driver could not be put back) it stays, for the next start to complete.
static void DeleteTemporaryBesideDriver(const DriverPaths* p) {
    OFSTRUCT of;
    if (OpenFile(p->driver, &of, OF_EXIST) != HFILE_ERROR) DosDeleteFile(p->temporary);
}

// Steps 4 to 10 of either update, from the prepared window to the second
// rename: OUTCOME_UPDATED when the new driver is in place, OUTCOME_CURRENT
// when it is there already (its box is the caller's, and p->temporary still
// holds the new driver), else OUTCOME_FAILED after the failure was shown.
static UINT ReplaceDriver(HWND dialog, DriverPaths* p) {
    if (!PrepareExpansionWindow() || !MakeNumberedPair(p->temporaryBase, p->driver, p->temporary, p->backup)) {
        ReportFailure(dialog, IDS_CALL_SUPPORT);
        return OUTCOME_FAILED;
    }
    if (!WriteExpandedDriver(dialog, p->temporary)) return OUTCOME_FAILED;
    DeleteLeftovers(p->temporaryBase, p->temporary);
    if (FilesIdentical(p->driver, p->temporary)) return OUTCOME_CURRENT;
    if (DosRenameFile(p->driver, p->backup) != 0) {
        DeleteTemporaryBesideDriver(p);
        ReportFailure(dialog, IDS_RENAME_FAILED);
        return OUTCOME_FAILED;
    }
    if (DosRenameFile(p->temporary, p->driver) != 0) {
        // The old driver is put back.
        DosRenameFile(p->backup, p->driver);
        DeleteTemporaryBesideDriver(p);
        ReportFailure(dialog, IDS_RENAME_FAILED);
        return OUTCOME_FAILED;
    }
    return OUTCOME_UPDATED;
}

// The installed copy's driver and temporary base paths; 0 when they do not fit.
static BOOL InstalledPaths(DriverPaths* p) {
    return FormatFits(p->driver, PATH_BUFFER_SIZE, "%s\\%s", systemDirectory, DRIVER_NAME) &&
           FormatFits(p->temporaryBase, PATH_BUFFER_SIZE, "%s\\%s", systemDirectory, TEMPORARY_NAME);
}

// The box of an update that ended well, which then closes the dialog.
static void ShowDone(HWND dialog, UINT outcome, const char* backup, BOOL setupOnly) {
    if (outcome == OUTCOME_UPDATED)
        ShowFormattedBox(dialog, IDS_OLD_SAVED_AS, IDS_UPDATE_SUCCESSFUL, MB_OK, DRIVER_NAME, backup);
    else if (outcome == OUTCOME_COMPLETED)
        ShowCompleted(dialog, backup, setupOnly);
    else
        return;
    SendMessage(dialog, WM_CLOSE, 0, 0);
}

void UpdateInstalledCopy(HWND dialog) {
    HCURSOR previous = BeginBusy(dialog, IDC_UPDATE_INSTALLED);
    DriverPaths p;
    UINT outcome = OUTCOME_FAILED;
    if (!InstalledPaths(&p) || !ExtractExpansionRoutine(p.driver, RoutineArea)) {
        ReportFailure(dialog, IDS_CALL_SUPPORT);
    } else {
        outcome = ReplaceDriver(dialog, &p);
        if (outcome == OUTCOME_CURRENT) {
            ReportFailure(dialog, IDS_ALREADY_CURRENT);
            DosDeleteFile(p.temporary);
        }
        ShowDone(dialog, outcome, p.backup, 0);
    }
    ReleaseExpansionWindow();
    SetCursor(previous);
    UpdateEnded(TARGET_INSTALLED, outcome, p.driver, outcome == OUTCOME_UPDATED ? p.backup : "");
}

// After the driver: the setup program, when the driver was the new one
// already (an update cut before SETUP.EXE was replaced, or one whose
// replacement failed). The outcome, its failure shown.
static UINT ReplaceSetupAlone(HWND dialog, const char* setup) {
    switch (UpdateSetupProgram(setup)) {
        case SetupReplaced: return OUTCOME_COMPLETED;
        case SetupCurrent: ReportFailure(dialog, IDS_ALREADY_CURRENT); return OUTCOME_CURRENT;
        case SetupFailed: break;
    }
    ReportFailure(dialog, IDS_CALL_SUPPORT);
    return OUTCOME_FAILED;
}

void UpdateMasterDiskette(HWND dialog) {
    if (ShowConfirmationBox(dialog) == IDCANCEL) {
        UpdateEnded(TARGET_MASTER, OUTCOME_CANCELLED, "", "");
        return;
    }
    HCURSOR previous = BeginBusy(dialog, IDC_UPDATE_MASTER);
    char letter;
    if (DiskHasLabel("A:\\*.*", "KESTRELD.SK") || DiskHasLabel("A:\\*.*", "KESTREL_.DSK"))
        letter = 'A';
    else if (DiskHasLabel("B:\\*.*", "KESTRELD.SK") || DiskHasLabel("B:\\*.*", "KESTREL_.DSK"))
        letter = 'B';
    else {
        ReportFailure(dialog, IDS_LABEL_NOT_FOUND);
        SetCursor(previous);
        UpdateEnded(TARGET_MASTER, OUTCOME_FAILED, "", "");
        return;
    }
    DriverPaths p;
    char setup[PATH_BUFFER_SIZE];
    FormatText(p.driver, PATH_BUFFER_SIZE, "%c:\\%s", letter, DRIVER_NAME);
    FormatText(p.temporaryBase, PATH_BUFFER_SIZE, "%c:\\%s", letter, TEMPORARY_NAME);
    FormatText(setup, PATH_BUFFER_SIZE, "%c:\\%s", letter, SETUP_NAME);
    UINT outcome = OUTCOME_FAILED;
    BOOL setupOnly = 0;
    // An update cut between its renames is completed, and goes on to the
    // setup program with the routine of the driver now in place.
    BOOL completed = CompleteInterruptedUpdate(p.driver, p.temporaryBase, p.backup);
    if (!ExtractExpansionRoutine(p.driver, RoutineArea)) {
        if (!completed) ReportFailure(dialog, IDS_UNKNOWN_VERSION);
    } else if (completed) {
        if (PrepareExpansionWindow()) UpdateSetupProgram(setup);
    } else {
        outcome = ReplaceDriver(dialog, &p);
        if (outcome == OUTCOME_UPDATED) UpdateSetupProgram(setup);
        if (outcome == OUTCOME_CURRENT) {
            DosDeleteFile(p.temporary);
            outcome = ReplaceSetupAlone(dialog, setup);
            setupOnly = 1;
        }
    }
    if (completed) outcome = OUTCOME_COMPLETED;
    const char* backup = outcome == OUTCOME_FAILED || setupOnly ? "" : p.backup;
    ShowDone(dialog, outcome, backup, setupOnly);
    ReleaseExpansionWindow();
    SetCursor(previous);
    UpdateEnded(TARGET_MASTER, outcome, p.driver, backup);
}

void CompleteInstalledUpdate(HWND dialog) {
    DriverPaths p;
    if (InstalledPaths(&p) && CompleteInterruptedUpdate(p.driver, p.temporaryBase, p.backup)) {
        ShowCompleted(dialog, p.backup, 0);
        UpdateEnded(TARGET_INSTALLED, OUTCOME_COMPLETED, p.driver, p.backup);
    }
}

SetupResult UpdateSetupProgram(const char* setupPath) {
    char temporary[PATH_BUFFER_SIZE];
    // A new setup program that an interrupted update left whole is taken.
    if (!FindWholeFile(setupPath, payload_format::kDigestSetup, 1, temporary)) {
        if (DiskHasRoom(setupPath, PayloadHeader.setupLength) != HasRoom) return SetupFailed;
        if (!MakeNumberedName(setupPath, temporary)) return SetupFailed;
        ChunkRange chunks = SetupChunks(PayloadHeader);
        if (!WriteExpandedFile(0, temporary, chunks.first, chunks.last, PayloadHeader.setupLength,
                               payload_format::kDigestSetup))
            return SetupFailed;
    }
    DeleteLeftovers(setupPath, temporary);
    OFSTRUCT of;
    if (OpenFile(setupPath, &of, OF_EXIST) != HFILE_ERROR) {
        if (FilesIdentical(setupPath, temporary)) {
            DosDeleteFile(temporary);
            return SetupCurrent;
        }
        if (DosDeleteFile(setupPath) != 0) return SetupFailed;
    } else if (of.nErrCode != DOSERR_FILE_NOT_FOUND) {
        DosDeleteFile(temporary);
        return SetupFailed;
    }
    return DosRenameFile(temporary, setupPath) == 0 ? SetupReplaced : SetupFailed;
}
