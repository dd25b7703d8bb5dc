// The names of one host folder by the DOS names they give (upper-cased,
// 8.3-shaped; no other host name can be reached from DOS): read from the
// folder through its descriptor, then kept as they are by the changes its
// watch reports (folder_watch.h), one name at a time. A table open by DOS
// name, so that neither a look nor a change grows with the folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace host {

// What a folder holds under one DOS name.
enum class Match { None, One, Several };

class FolderNames {
public:
    // The names of the folder open at dir, read from its start; false (and
    // no names) when it cannot be read.
    bool Read(int dir);
    // A host name made or gone; either is idempotent. type: its d_type
    // (DT_REG, ...), DT_UNKNOWN when not known.
    void Add(const char* hostName, unsigned char type = 0);
    void Remove(const char* hostName);
    // dos: a DOS name; host gets the one host name that gives it, and type
    // (when given) its d_type as read or DT_UNKNOWN.
    Match Find(const std::string& dos, std::string* host, unsigned char* type = nullptr) const;
    // Each DOS name that several host names give, and those names, sorted.
    std::map<std::string, std::vector<std::string>> Ambiguous() const;

private:
    static const size_t kKey = 12;  // "NAME0001.EXT", NUL-padded
    struct Slot {
        char dos[kKey];
        uint32_t host;  // 1 + the host name's place in pool_ (its d_type the byte before); 0: a free slot
    };
    size_t Probe(const char* key) const;
    void Grow();
    // Room for count names in all.
    void Reserve(size_t count);
    // The name and its type put in the pool: the host of its slot.
    uint32_t Keep(const char* hostName, unsigned char type);
    // The name kept at host under key: its slot's, or another of its DOS name.
    void Place(const char* key, uint32_t host);
    void Clear();

    std::vector<Slot> slots_;  // a power of two of them, at most three quarters used
    size_t used_ = 0;
    std::string pool_;         // the host names, each its d_type then the name NUL-ended
    std::vector<std::pair<std::string, std::string>> more_;  // DOS and host name past a DOS name's first
};

}  // namespace host
