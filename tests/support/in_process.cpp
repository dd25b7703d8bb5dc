#include "tests/support/in_process.h"

#include "platform/host/base/results.h"
#include "platform/host/kernel/dos_files.h"
#include "platform/host/machine/setup.h"
#include "tests/seams/dialogs.h"
#include "tests/support/globals.h"
#include "tests/support/machine_dir.h"
#include "tests/support/res_builder.h"

namespace testing_support {

void InProcessMachine::SetUp() {
    host::HoldCauses();  // the causes of failure boxes stay off the test's output
    MakeDirs(dir_.path() + "/c/WINDOWS/SYSTEM");
    Reopen();
    std::string error;
    ASSERT_TRUE(testing_support::UseResourceFile(KESTREL_RES_FILE, &error)) << error;
    ResetUpdaterGlobals();
    Answer({});
}

void InProcessMachine::Reopen(const std::vector<std::string>& drives) {
    host::MachineOptions options;
    options.folder = dir_.path();
    options.drives = testing_support::Drives(drives);
    std::string error;
    ASSERT_TRUE(host::OpenMachine(options, &error)) << error;
}

void InProcessMachine::Answer(std::deque<int> answers) {
    host::SetUi(std::unique_ptr<host::Ui>(new RecordingUi(&boxes_, std::move(answers))));
}

void InProcessMachine::TearDown() {
    EXPECT_EQ(host::OpenFileCount(), 0) << "a file was left open";
    host::CloseMachine();
    host::SetUi(nullptr);
}

void InProcessDialog::SetUp() {
    InProcessMachine::SetUp();
    std::string error;
    dialog_ = seams::CreateDialogForTest("UPDATE", &error);
    ASSERT_NE(dialog_, nullptr) << error;
}

void InProcessDialog::TearDown() {
    seams::DestroyDialogForTest(dialog_);
    dialog_ = nullptr;
    InProcessMachine::TearDown();
}

}  // namespace testing_support
