// The checked-in regressions of one fuzz target, replayed through it under
// the test build's sanitizers: every file of KESTREL_REGRESSIONS (a folder
// per target) runs clean, and any inputs named on the command line too.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> extraInputs;

void Collect(const std::string& path, std::vector<std::string>* files) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        files->push_back(path);
        return;
    }
    DIR* d = opendir(path.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) Collect(path + "/" + n, files);
}

TEST(FuzzRegressions, EveryInputRunsClean) {
    std::vector<std::string> files;
    Collect(KESTREL_REGRESSIONS, &files);
    for (const std::string& p : extraInputs) Collect(p, &files);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        std::ifstream in(f, std::ios::binary);
        ASSERT_TRUE(in) << "cannot read";
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(data.data(), data.size()), 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) extraInputs.push_back(argv[i]);
    return RUN_ALL_TESTS();
}
