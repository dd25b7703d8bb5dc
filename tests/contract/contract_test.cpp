// The contract of dos_contract.h on the simulated machine, once with the
// drives as folders and once as FAT images: the same calls, the same answers.
#include <gtest/gtest.h>

#include "platform/host/machine.h"
#include "tests/contract/dos_contract.h"
#include "tests/fat/image_tools.h"
#include "tests/support/machine_dir.h"
#include "tests/support/res_builder.h"

namespace {

using fattest::Quote;

enum class DriveKind { Folder, Image };

class GtestReport : public contract::Report {
public:
    void Fail(const std::string& what, const std::string& detail) override { ADD_FAILURE() << what << ": " << detail; }
};

// D: holds the empty folder SCRATCH; E: to H: carry the contract's labels;
// C: is another drive.
class Contract : public ::testing::TestWithParam<DriveKind> {
protected:
    void SetUp() override {
        testing_support::MakeDirs(Machine() + "/c");
        if (GetParam() == DriveKind::Folder) {
            testing_support::MakeDirs(Machine() + "/d/SCRATCH");
            for (unsigned i = 0; i < contract::kLabelDrives; ++i) {
                std::string root = Machine() + "/" + std::string(1, char('e' + i));
                testing_support::MakeDirs(root);
                if (contract::kLabelCases[i].label)
                    testing_support::WriteFile(root + "/.windows-label", std::string(contract::kLabelCases[i].label) + "\n");
            }
        } else {
            ASSERT_TRUE(fattest::MakeImage(fattest::ImageKind{"Fat12_1440K", 1440, 0}, Image('d')));
            ASSERT_TRUE(fattest::Tools(Image('d')).MakeDir("SCRATCH"));
            for (unsigned i = 0; i < contract::kLabelDrives; ++i) {
                std::string image = Image(char('e' + i));
                ASSERT_TRUE(fattest::MakeImage(fattest::ImageKind{"Fat12_720K", 720, 0}, image));
                const char* label = contract::kLabelCases[i].label;
                ASSERT_EQ(fattest::Run("mlabel -i " + Quote(image) + (label ? " ::" + std::string(label) : " -c ::")), 0);
            }
        }
        host::MachineOptions options;
        options.folder = Machine();
        std::string error;
        ASSERT_TRUE(host::OpenMachine(options, &error)) << error;
        ASSERT_TRUE(testing_support::UseResourceFile(KESTREL_CONTRACT_RES, &error)) << error;
    }
    void TearDown() override {
        EXPECT_EQ(host::OpenFileCount(), 0);
        host::CloseMachine();
    }
    std::string Machine() const { return dir_.path() + "/m"; }
    std::string Image(char letter) const { return Machine() + "/" + std::string(1, letter) + ".img"; }

    testing_support::TempDir dir_;
    GtestReport report_;
};

TEST_P(Contract, FileCalls) {
    contract::RunFileCalls("D:\\SCRATCH", "C:\\A.TXT", report_);
    if (GetParam() == DriveKind::Image) {
        host::CloseMachine();
        fattest::Tools(Image('d')).ExpectClean();
    }
}

TEST_P(Contract, DiskCalls) { contract::RunDiskCalls("EFGH", 4, 17, report_); }


INSTANTIATE_TEST_SUITE_P(Drives, Contract, ::testing::Values(DriveKind::Folder, DriveKind::Image),
                         [](const ::testing::TestParamInfo<DriveKind>& info) {
                             return info.param == DriveKind::Folder ? "Folder" : "Image";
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
