// The files a run left unfinished (unfinished.h).
#include "platform/host/kernel/unfinished.h"

#include <vector>

#include "platform/host/kernel/dos_files.h"
#include "platform/host/kernel/dos_paths.h"
#include "platform/host/machine/simulated.h"

namespace host {
namespace {

struct Created {
    std::string full;
    bool closed = false;
    bool kept = false;
};
std::vector<Created> created;

}  // namespace

void NoteCreated(const std::string& full) {
    for (Created& c : created)
        if (c.full == full) {
            c = Created{full};
            return;
        }
    created.push_back(Created{full});
}

void NoteClosed(const std::string& full) {
    for (Created& c : created)
        if (c.full == full) c.closed = true;
}

void NoteChanged(const std::string& full) {
    size_t before = created.size();
    for (size_t i = 0; i < created.size();)
        if (created[i].full == full)
            created.erase(created.begin() + long(i));
        else
            ++i;
    if (created.size() == before)
        for (Created& c : created) c.kept = c.kept || c.closed;
}

void ForgetCreatedFiles() { created.clear(); }

void DeleteUnfinishedFiles() {
    std::vector<Created> left;
    left.swap(created);
    CloseAllFiles();
    for (const Created& c : left) {
        ParsedPath p;
        Drive* d = c.kept || ParsePath(c.full.c_str(), &p) != 0 ? nullptr : DriveFor(p.drive);
        if (d) d->Delete(p.components);
    }
}

}  // namespace host
