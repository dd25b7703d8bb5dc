// A folder's names by DOS name against a plain model: every name made and
// gone in any order, names only 8.3-shaped host names give, and DOS names
// that several host names give.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/host/drives/folder/folder_names.h"
#include "tests/support/machine_dir.h"

namespace {

using host::FolderNames;
using host::Match;

std::string Upper(std::string s) {
    for (char& c : s) c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    return s;
}

// Thousands of names that differ in one character, made and removed at
// random, some in two cases: each look agrees with the set of host names.
TEST(FolderNames, LooksAgreeWithTheNamesMadeAndGone) {
    std::mt19937 rng(27);
    FolderNames names;
    std::set<std::string> present;
    std::vector<std::string> pool;
    for (int i = 0; i < 3000; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "F%07d.DLL", i);
        pool.push_back(n);
        if (i % 50 == 0) pool.push_back(std::string("f") + (n + 1));  // the same DOS name in another case
    }
    for (int step = 0; step < 40000; ++step) {
        const std::string& n = pool[rng() % pool.size()];
        if (rng() % 3) {
            names.Add(n.c_str());
            present.insert(n);
        } else {
            names.Remove(n.c_str());
            present.erase(n);
        }
        if (step % 4001 != 0 && step != 39999) continue;
        std::map<std::string, std::vector<std::string>> model;
        for (const std::string& p : present) model[Upper(p)].push_back(p);
        for (const std::string& p : pool) {
            std::string host;
            Match m = names.Find(Upper(p), &host);
            auto it = model.find(Upper(p));
            Match want = it == model.end() ? Match::None : it->second.size() == 1 ? Match::One : Match::Several;
            ASSERT_EQ(int(m), int(want)) << p << " at step " << step;
            if (want == Match::One) ASSERT_EQ(host, it->second[0]);
        }
        size_t ambiguous = 0;
        for (const auto& g : model) ambiguous += g.second.size() > 1;
        ASSERT_EQ(names.Ambiguous().size(), ambiguous);
    }
}

TEST(FolderNames, OnlyHostNamesThatGiveADosNameAreKept) {
    const struct {
        const char* host;
        const char* dos;
        Match match;
    } cases[] = {
        {"kestrelv.386", "KESTRELV.386", Match::One}, {"NAME", "NAME", Match::One},
        {"ABCDEFGH.IJK", "ABCDEFGH.IJK", Match::One}, {"ABCDEFGHI", "ABCDEFGH", Match::None},
        {"A.IJKL", "A.IJK", Match::None},             {".kestrel-new", ".KESTREL-NEW", Match::None},
        {"A.B.C", "A.B", Match::None},                {".", ".", Match::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        FolderNames names;
        names.Add(c.host);
        std::string host;
        EXPECT_EQ(int(names.Find(c.dos, &host)), int(c.match));
        if (c.match == Match::One) EXPECT_EQ(host, c.host);
    }
}

// A folder read whole, more names than one read of it returns, read again
// after names went: each look agrees with the folder as it is, each type
// is what the name is.
TEST(FolderNames, AFolderReadAgreesWithWhatItHolds) {
    testing_support::TempDir tmp;
    std::map<std::string, std::vector<std::string>> model;  // by DOS name
    std::vector<std::string> files;
    for (int i = 0; i < 4000; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "F%07d.DLL", i);
        files.push_back(n);
        if (i % 400 == 0) files.push_back(std::string("f") + (n + 1));
        if (i % 500 == 0) files.push_back(std::string("a-long-host-name-") + n);
    }
    for (const std::string& f : files) testing_support::WriteFile(tmp.path() + "/" + f, "");
    testing_support::MakeDirs(tmp.path() + "/SUBDIR");
    int dir = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    FolderNames names;
    std::vector<std::string> gone;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        if (pass == 1) {  // a third of the names go
            for (size_t i = 0; i < files.size(); i += 3) ::unlink((tmp.path() + "/" + files[i]).c_str());
            for (size_t i = 0; i < files.size(); i += 3) gone.push_back(files[i]), files[i].clear();
        }
        model.clear();
        for (const std::string& f : files)
            if (!f.empty() && f.size() <= 12) model[Upper(f)].push_back(f);
        ASSERT_TRUE(names.Read(dir));
        size_t ambiguous = 0;
        for (const auto& g : model) {
            std::string host;
            unsigned char type = 0;
            Match m = names.Find(g.first, &host, &type);
            ambiguous += g.second.size() > 1;
            ASSERT_EQ(int(m), int(g.second.size() == 1 ? Match::One : Match::Several)) << g.first;
            if (m == Match::One) {
                EXPECT_EQ(host, g.second[0]);
                EXPECT_TRUE(type == DT_REG || type == DT_UNKNOWN) << int(type);
            }
        }
        EXPECT_EQ(names.Ambiguous().size(), ambiguous);
        std::string host;
        unsigned char type = 0;
        EXPECT_EQ(int(names.Find("SUBDIR", &host, &type)), int(Match::One));
        EXPECT_TRUE(type == DT_DIR || type == DT_UNKNOWN) << int(type);
        EXPECT_EQ(int(names.Find("F0000000.DLX", &host)), int(Match::None));
        for (const std::string& g : gone)
            if (!model.count(Upper(g))) EXPECT_EQ(int(names.Find(Upper(g), &host)), int(Match::None)) << g;
    }
    ::close(dir);
}

// Two host names of one DOS name: refused while both are there; when one
// goes, the other is the name's.
TEST(FolderNames, ADosNameOfTwoHostNamesIsTheOthersWhenOneGoes) {
    for (const char* gone : {"KESTRELV.386", "kestrelv.386"}) {
        SCOPED_TRACE(gone);
        FolderNames names;
        names.Add("KESTRELV.386");
        names.Add("kestrelv.386");
        names.Add("kestrelv.386");  // told twice
        std::string host;
        EXPECT_EQ(int(names.Find("KESTRELV.386", &host)), int(Match::Several));
        ASSERT_EQ(names.Ambiguous().size(), 1u);
        EXPECT_EQ(names.Ambiguous().begin()->second, (std::vector<std::string>{"KESTRELV.386", "kestrelv.386"}));
        names.Remove(gone);
        EXPECT_EQ(int(names.Find("KESTRELV.386", &host)), int(Match::One));
        EXPECT_EQ(host, std::string(gone) == "KESTRELV.386" ? "kestrelv.386" : "KESTRELV.386");
        EXPECT_TRUE(names.Ambiguous().empty());
    }
}

}  // namespace
