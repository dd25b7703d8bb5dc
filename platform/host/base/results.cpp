// platform/host/base/: the host's ground, which every room may include: the
// transcript (transcript.h), the results (the causes behind failure boxes,
// the result events, the drives' notices: results.h), the signals and the
// safe point (signals.h), the test seam (seam.h, its shipped side
// seam.cpp) and the text helpers (text.h). It includes only its own files,
// platform/win16.h and formats/.
//
// The causes of failures, the result events and the outcomes.
#include "platform/host/base/results.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/host/base/transcript.h"
#include "platform/win16.h"

namespace host {
namespace {

using namespace win;

const size_t kText = 512;

struct Results {
    char detail[kText / 2];  // the drive's, for the call under way
    char pending[kText];     // the cause of the next failure box
    char boxText[kText], boxCause[kText];  // the last failure box of this update
    bool failed, cancelled, hold;
    char held[2048];  // lines for standard error, waiting for FlushCauses
} r;

// DOS's error by name, or its number in buffer.
const char* DosErrorText(unsigned e, char* buffer, size_t size) {
    switch (e) {
        case DOSERR_TOO_MANY_OPEN: return "too many open files";
        case DOSERR_ACCESS_DENIED: return "access denied";
        case DOSERR_NOT_SAME_DEVICE: return "not the same drive";
        case DOSERR_WRITE_PROTECT: return "write-protected";
        case DOSERR_NOT_READY: return "drive not ready";
        case 0x1D: return "write fault";
        case 0x1E: return "read fault";
        case 0x1F: return "general failure";
        case DOSERR_SHARING_VIOLATION: return "in use (sharing violation)";
        case 0x27: return "the disk is full";
    }
    std::snprintf(buffer, size, "DOS error %u", e);
    return buffer;
}

}  // namespace

void NoteFailureDetail(const char* detail) {
    std::snprintf(r.detail, sizeof r.detail, "%s", detail);
    r.detail[0] = char(std::tolower(static_cast<unsigned char>(r.detail[0])));
}

// The cause as it stands: the call fails for it whatever its file.
void NoteDamagedFat(char letter, const char* damage) {
    if (!r.pending[0]) std::snprintf(r.pending, kText, "the FAT of %c: is damaged: %s", letter, damage);
}

void ForgetFailureDetail() { r.detail[0] = 0; }

void NoteFailedCall(const char* where, unsigned error) {
    bool missing = error == DOSERR_FILE_NOT_FOUND || error == DOSERR_PATH_NOT_FOUND || error == DOSERR_NO_MORE_FILES;
    char number[16];
    if (!missing && !r.pending[0])
        std::snprintf(r.pending, kText, "%s: %s", where,
                      r.detail[0] ? r.detail : DosErrorText(error, number, sizeof number));
    r.detail[0] = 0;
}

void NoteCommand() { r.pending[0] = 0; }

void NoteBox(const char* text, unsigned flags) {
    if (flags & MB_ICONHAND) {
        std::snprintf(r.boxText, kText, "%s", text);
        std::snprintf(r.boxCause, kText, "%s", r.pending);
        if (r.pending[0]) {
            size_t n = std::strlen(r.held);
            std::snprintf(r.held + n, sizeof r.held - n, "kestrel-updater: %s\n", r.pending);
            if (!r.hold) FlushCauses();
        }
    }
    r.pending[0] = 0;
}

void DriveNotice(char letter, const std::string& text) {
    TranscriptDisk(letter, text);
    std::fprintf(stderr, "kestrel-updater: drive %c: %s\n", letter, text.c_str());
}

void HoldCauses() { r.hold = true; }

void FlushCauses() {
    std::fputs(r.held, stderr);
    r.held[0] = 0;
}

int OutcomeExitCode() { return r.failed ? kExitFailed : r.cancelled ? kExitCancelled : 0; }

void ResetResults() {
    bool hold = r.hold;
    std::memset(&r, 0, sizeof r);
    r.hold = hold;
}

}  // namespace host

namespace win {

void UpdateEnded(UINT target, UINT outcome, LPCSTR driverPath, LPCSTR backupPath) {
    static const char* const outcomes[] = {"updated", "current", "completed", "failed", "cancelled"};
    using host::r;
    bool failed = outcome == OUTCOME_FAILED;
    r.failed = r.failed || failed;
    r.cancelled = r.cancelled || outcome == OUTCOME_CANCELLED;
    char drive[3] = {};
    if (driverPath && driverPath[0] && driverPath[1] == ':') {
        drive[0] = driverPath[0];
        drive[1] = ':';
    }
    const char* fields[][2] = {{"target", target == TARGET_MASTER ? "master" : "installed"},
                               {"outcome", outcome < 5 ? outcomes[outcome] : "?"},
                               {"drive", drive},
                               {"backup", backupPath ? backupPath : ""},
                               {"text", r.boxText},
                               {"cause", r.boxCause}};
    host::TranscriptEvent("result", fields, failed ? 6 : 4);
    r.boxText[0] = r.boxCause[0] = 0;
}

}  // namespace win
