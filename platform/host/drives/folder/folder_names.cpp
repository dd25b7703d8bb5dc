// A folder's names by DOS name (folder_names.h): open addressing with
// linear probing, each slot the DOS name and the place of its host name.
#include "platform/host/drives/folder/folder_names.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace host {
namespace {

// key gets the DOS name host gives (upper case, NUL-padded to size), when
// host is 8.3-shaped; false otherwise.
bool DosKey(const char* host, char* key, size_t size) {
    size_t base = 0, ext = 0, i = 0;
    bool dot = false;
    for (; host[i]; ++i) {
        if (i >= size) return false;
        char c = host[i];
        if (c == '.') {
            if (dot) return false;
            dot = true;
        } else {
            ++(dot ? ext : base);
        }
        key[i] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    }
    if (base < 1 || base > 8 || ext > 3) return false;
    std::memset(key + i, 0, size - i);
    return true;
}

// The key of a DOS name; false for one that no host name can give.
bool KeyOf(const std::string& dos, char* key, size_t size) {
    if (dos.empty() || dos.size() > size) return false;
    std::memcpy(key, dos.data(), dos.size());
    std::memset(key + dos.size(), 0, size - dos.size());
    return true;
}

// Every bit of the key reaches the low bits, which pick the slot: names
// that differ in one character alone (F0000001.DLL, F0000002.DLL) spread.
uint64_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    return x ^ (x >> 33);
}

bool SameKey(const char* a, const char* b) {
    uint64_t a8, b8;
    uint32_t a4, b4;
    std::memcpy(&a8, a, 8);
    std::memcpy(&b8, b, 8);
    std::memcpy(&a4, a + 8, 4);
    std::memcpy(&b4, b + 8, 4);
    return ((a8 ^ b8) | (a4 ^ b4)) == 0;
}

size_t Hash(const char* key) {
    uint64_t a, b = 0;
    std::memcpy(&a, key, 8);
    std::memcpy(&b, key + 8, 4);
    return size_t(Mix(a ^ Mix(b + 1)));
}

}  // namespace

void FolderNames::Clear() {
    slots_.clear();
    used_ = 0;
    pool_.clear();
    more_.clear();
}

// The names that give a DOS name go to the pool first, then into a table
// made once at the size they need.
bool FolderNames::Read(int dir) {
    Clear();
    alignas(struct dirent64) static char buffer[32768];
    if (::lseek(dir, 0, SEEK_SET) != 0) return false;
    size_t count = 0;
    for (;;) {
        ssize_t n = ::getdents64(dir, buffer, sizeof buffer);
        if (n < 0) {
            Clear();
            return false;
        }
        if (n == 0) break;
        pool_.reserve(pool_.size() + size_t(n));  // each name with its type is shorter than its record
        char key[kKey];
        for (ssize_t at = 0; at < n;) {
            const struct dirent64* e = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += e->d_reclen;
            if (!DosKey(e->d_name, key, kKey)) continue;
            Keep(e->d_name, e->d_type);
            ++count;
        }
    }
    Reserve(count);
    char key[kKey];
    for (size_t at = 1, end = pool_.size(); at < end; at += std::strlen(&pool_[at]) + 2) {
        DosKey(&pool_[at], key, kKey);
        Place(key, uint32_t(at + 1));
    }
    return true;
}

size_t FolderNames::Probe(const char* key) const {
    size_t mask = slots_.size() - 1, i = Hash(key) & mask;
    while (slots_[i].host && !SameKey(slots_[i].dos, key)) i = (i + 1) & mask;
    return i;
}

void FolderNames::Grow() { Reserve(used_ + 1); }

// At most two thirds of the slots used after a reserve, three quarters
// after adds.
void FolderNames::Reserve(size_t count) {
    size_t size = slots_.empty() ? 64 : slots_.size();
    while (count * 3 > size * 2) size *= 2;
    if (size == slots_.size()) return;
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(size, Slot());
    for (const Slot& s : old)
        if (s.host) slots_[Probe(s.dos)] = s;
}

uint32_t FolderNames::Keep(const char* hostName, unsigned char type) {
    pool_ += char(type);
    uint32_t at = uint32_t(pool_.size()) + 1;
    pool_.append(hostName, std::strlen(hostName) + 1);
    return at;
}

void FolderNames::Place(const char* key, uint32_t host) {
    if ((used_ + 1) * 4 > slots_.size() * 3) Grow();
    Slot& s = slots_[Probe(key)];
    if (!s.host) {
        std::memcpy(s.dos, key, kKey);
        s.host = host;
        ++used_;
        return;
    }
    const char* hostName = &pool_[host - 1];
    if (std::strcmp(&pool_[s.host - 1], hostName) == 0) {
        pool_[s.host - 2] = pool_[host - 2];  // made again: what it is now
        return;
    }
    std::pair<std::string, std::string> other(std::string(key, strnlen(key, kKey)), hostName);
    if (std::find(more_.begin(), more_.end(), other) == more_.end()) more_.push_back(other);
}

void FolderNames::Add(const char* hostName, unsigned char type) {
    char key[kKey];
    if (!DosKey(hostName, key, kKey)) return;
    if (!slots_.empty()) {  // made again: what it is now, with no more of the pool
        Slot& s = slots_[Probe(key)];
        if (s.host && std::strcmp(&pool_[s.host - 1], hostName) == 0) {
            pool_[s.host - 2] = char(type);
            return;
        }
    }
    Place(key, Keep(hostName, type));
}

void FolderNames::Remove(const char* hostName) {
    char key[kKey];
    if (!DosKey(hostName, key, kKey) || slots_.empty()) return;
    size_t i = Probe(key);
    if (!slots_[i].host) return;
    std::string dos(key, strnlen(key, kKey));
    if (std::strcmp(&pool_[slots_[i].host - 1], hostName) != 0) {
        more_.erase(std::remove(more_.begin(), more_.end(), std::make_pair(dos, std::string(hostName))), more_.end());
        return;
    }
    for (auto m = more_.begin(); m != more_.end(); ++m)
        if (m->first == dos) {  // the next of its host names is the first now
            slots_[i].host = Keep(m->second.c_str(), DT_UNKNOWN);
            more_.erase(m);
            return;
        }
    // The slot goes; those after it that probed past it move back.
    size_t mask = slots_.size() - 1;
    for (size_t j = (i + 1) & mask; slots_[j].host; j = (j + 1) & mask) {
        size_t home = Hash(slots_[j].dos) & mask;
        bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!stays) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    slots_[i].host = 0;
    --used_;
}

Match FolderNames::Find(const std::string& dos, std::string* host, unsigned char* type) const {
    char key[kKey];
    if (slots_.empty() || !KeyOf(dos, key, kKey)) return Match::None;
    const Slot& s = slots_[Probe(key)];
    if (!s.host) return Match::None;
    *host = &pool_[s.host - 1];
    if (type) *type = (unsigned char)pool_[s.host - 2];
    for (const auto& m : more_)
        if (m.first == dos) return Match::Several;
    return Match::One;
}

std::map<std::string, std::vector<std::string>> FolderNames::Ambiguous() const {
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& m : more_) {
        std::vector<std::string>& g = groups[m.first];
        if (g.empty()) {
            std::string first;
            Find(m.first, &first);
            g.push_back(first);
        }
        g.push_back(m.second);
    }
    for (auto& g : groups) std::sort(g.second.begin(), g.second.end());
    return groups;
}

}  // namespace host
