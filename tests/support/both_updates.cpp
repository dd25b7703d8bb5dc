#include "tests/support/both_updates.h"

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace testing_support {

void ExpectBothUpdates(const std::vector<std::string>& drives) {
    const char kInsert[] =
        "Please insert the master diskette.  Make sure the write protect slider is in the closed position.";
    auto args = [&](const char* script) {
        std::vector<std::string> a = drives;
        a.insert(a.end(), {"--script", script});
        return a;
    };
    Run run = RunUpdater(args("press:101"));
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.Events("box"), std::vector<std::string>{BoxLine("dialog", "Update Successful",
                                                                  "Old KESTRELV.386 saved as C:\\WINDOWS\\SYSTEM\\KESTRELV.001", 0, 1)});
    run = RunUpdater(args("press:102,answer:ok"));
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.Events("box"),
              (std::vector<std::string>{BoxLine("dialog", "Update Master Diskette", kInsert, 1, 1),
                                        BoxLine("dialog", "Update Successful", "Old KESTRELV.386 saved as A:\\KESTRELV.001", 0, 1)}));
}

}  // namespace testing_support
