// The contract of dos_contract.h on the simulated machine, once with the
// drives as folders and once as FAT images: the same calls, the same answers.
#include <gtest/gtest.h>

#include "platform/host/kernel/dos_files.h"
#include "platform/host/kernel/resources.h"
#include "platform/host/machine/setup.h"
#include "tests/contract/dos_contract.h"
#include "tests/support/machine_dir.h"
#include "tests/support/machine_disk.h"
#include "tests/support/res_builder.h"

namespace {

using testing_support::DriveKind;
using testing_support::MachineDisk;

class GtestReport : public contract::Report {
public:
    void Fail(const std::string& what, const std::string& detail) override { ADD_FAILURE() << what << ": " << detail; }
};

// D: holds the empty folder SCRATCH; E: to H: carry the contract's labels;
// C: is another drive.
class Contract : public ::testing::TestWithParam<DriveKind> {
protected:
    void SetUp() override {
        Disk('c').Make(nullptr);
        Disk('d').Make(nullptr);
        Disk('d').MakeDir("SCRATCH");
        for (unsigned i = 0; i < contract::kLabelDrives; ++i) Disk(char('e' + i)).Make(contract::kLabelCases[i].label);
        host::MachineOptions options;
        options.folder = dir_.path();
        std::string error;
        ASSERT_TRUE(host::OpenMachine(options, &error)) << error;
        ASSERT_TRUE(testing_support::UseResourceFile(KESTREL_CONTRACT_RES, &error)) << error;
    }
    void TearDown() override {
        EXPECT_EQ(host::OpenFileCount(), 0);
        host::CloseMachine();
    }
    MachineDisk Disk(char letter) const { return MachineDisk(GetParam(), dir_.path(), letter); }

    testing_support::TempDir dir_;
    GtestReport report_;
};

TEST_P(Contract, FileCalls) {
    contract::RunFileCalls("D:\\SCRATCH", "C:\\A.TXT", report_);
    host::CloseMachine();
    std::string report;
    EXPECT_TRUE(Disk('d').Clean(&report)) << report;
}

TEST_P(Contract, DiskCalls) { contract::RunDiskCalls("EFGH", 4, 17, report_); }


INSTANTIATE_TEST_SUITE_P(Drives, Contract, ::testing::ValuesIn(testing_support::kDriveKinds),
                         [](const ::testing::TestParamInfo<DriveKind>& info) {
                             return testing_support::DriveKindName(info.param);
                         });

// Resources and strings do not depend on the drives.
TEST(ContractResources, ResourceCalls) {
    std::string error;
    ASSERT_TRUE(testing_support::UseResourceFile(KESTREL_CONTRACT_RES, &error)) << error;
    GtestReport report;
    contract::RunResourceCalls(host::ProgramInstance(), report);
}

TEST(ContractDialog, DialogCalls) {
    std::string error;
    ASSERT_TRUE(testing_support::UseResourceFile(KESTREL_CONTRACT_RES, &error)) << error;
    GtestReport report;
    contract::RunDialogCalls(host::ProgramInstance(), report);
}

}  // namespace
