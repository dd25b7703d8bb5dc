// The causes of failures, the result events and the outcomes.
#include "platform/host/results.h"

#include <cstdio>
#include <vector>

#include "platform/host/transcript.h"

namespace host {
namespace {

using namespace win;

struct Results {
    std::string detail;  // the drive's, for the call under way
    bool detailWhole = false;
    std::string pending;  // the cause of the next failure box
    std::string boxText, boxCause;  // the last failure box of this update
    bool failed = false, cancelled = false;
    bool hold = false;
    std::vector<std::string> held;
};

Results& R() {
    static Results r;
    return r;
}

std::string DosErrorText(WORD e) {
    static const struct {
        WORD error;
        const char* text;
    } texts[] = {{DOSERR_TOO_MANY_OPEN, "too many open files"},
                 {DOSERR_ACCESS_DENIED, "access denied"},
                 {DOSERR_NOT_SAME_DEVICE, "not the same drive"},
                 {DOSERR_WRITE_PROTECT, "write-protected"},
                 {DOSERR_NOT_READY, "drive not ready"},
                 {0x1D, "write fault"},
                 {0x1E, "read fault"},
                 {0x1F, "general failure"},
                 {DOSERR_SHARING_VIOLATION, "in use (sharing violation)"},
                 {0x27, "the disk is full"}};
    for (const auto& t : texts)
        if (t.error == e) return t.text;
    return "DOS error " + std::to_string(e);
}

}  // namespace

void NoteFailureDetail(const std::string& detail, bool whole) {
    R().detail = detail;
    R().detailWhole = whole;
}

void ForgetFailureDetail() { R().detail.clear(); }

void NoteFailedCall(const std::string& where, WORD error) {
    Results& r = R();
    bool missing = error == DOSERR_FILE_NOT_FOUND || error == DOSERR_PATH_NOT_FOUND || error == DOSERR_NO_MORE_FILES;
    if (!missing && r.pending.empty())
        r.pending = r.detailWhole && !r.detail.empty()
                        ? r.detail
                        : where + ": " + (r.detail.empty() ? DosErrorText(error) : r.detail);
    r.detail.clear();
}

void NoteCommand() { R().pending.clear(); }

void NoteBox(const std::string& text, UINT flags) {
    Results& r = R();
    if (flags & MB_ICONHAND) {
        r.boxText = text;
        r.boxCause = r.pending;
        if (!r.pending.empty()) {
            r.held.push_back("kestrel-updater: " + r.pending);
            if (!r.hold) FlushCauses();
        }
    }
    r.pending.clear();
}

void HoldCauses() { R().hold = true; }

void FlushCauses() {
    for (const std::string& line : R().held) std::fprintf(stderr, "%s\n", line.c_str());
    R().held.clear();
}

int OutcomeExitCode() { return R().failed ? kExitFailed : R().cancelled ? kExitCancelled : 0; }

void ResetResults() {
    bool hold = R().hold;
    R() = Results();
    R().hold = hold;
}

}  // namespace host

namespace win {

void UpdateEnded(UINT target, UINT outcome, LPCSTR driverPath, LPCSTR backupPath) {
    static const char* const outcomes[] = {"updated", "current", "completed", "failed", "cancelled"};
    host::Results& r = host::R();
    bool failed = outcome == OUTCOME_FAILED;
    r.failed = r.failed || failed;
    r.cancelled = r.cancelled || outcome == OUTCOME_CANCELLED;
    std::string drive = driverPath && driverPath[0] && driverPath[1] == ':' ? std::string(driverPath, 2) : "";
    host::TranscriptResult(target == TARGET_MASTER ? "master" : "installed", outcome < 5 ? outcomes[outcome] : "",
                           drive, backupPath ? backupPath : "", failed, r.boxText, r.boxCause);
    r.boxText.clear();
    r.boxCause.clear();
}

}  // namespace win
