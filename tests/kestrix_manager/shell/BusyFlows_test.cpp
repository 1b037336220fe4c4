#include "kestrix_manager/shell/BusyFlows.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kxm;

// After a connect the listing and the firmware check overlap in either order: the
// window stays busy until both have ended.
TEST(BusyFlows, OverlappingFlowsKeepTheWindowBusyUntilTheLastEnds) {
    struct Step {
        bool begin;
        int flow;
        bool busyAfter;
    };
    const std::vector<std::vector<Step>> runs = {
        // the listing ends after the check began
        {{true, kListingBusyFlow, true}, {true, kFirmwareCheckBusyFlow, true},
         {false, kListingBusyFlow, true}, {false, kFirmwareCheckBusyFlow, false}},
        // the check ends first
        {{true, kListingBusyFlow, true}, {true, kFirmwareCheckBusyFlow, true},
         {false, kFirmwareCheckBusyFlow, true}, {false, kListingBusyFlow, false}},
        // the backup starts after the check while the listing still runs
        {{true, kListingBusyFlow, true}, {true, kFirmwareCheckBusyFlow, true},
         {false, kFirmwareCheckBusyFlow, true}, {true, kEcuBackupBusyFlow, true},
         {false, kListingBusyFlow, true}, {false, kEcuBackupBusyFlow, false}},
        // a delete's shared busy state ends with the listing it starts
        {{true, kSharedBusyFlow, true}, {true, kListingBusyFlow, true}, {false, kListingBusyFlow, false}},
        // a flow that begins several times ends once
        {{true, kSharedBusyFlow, true}, {true, kSharedBusyFlow, true}, {false, kSharedBusyFlow, false}},
        // a shared end leaves a flow of its own running
        {{true, kFirmwareCheckBusyFlow, true}, {true, kSharedBusyFlow, true}, {false, kSharedBusyFlow, true},
         {false, kFirmwareCheckBusyFlow, false}},
        // an end of a flow that never began releases nothing else
        {{true, kFirmwareCheckBusyFlow, true}, {false, kEcuBackupBusyFlow, true},
         {false, kFirmwareCheckBusyFlow, false}, {false, kFirmwareCheckBusyFlow, false}},
    };
    for (size_t r = 0; r < runs.size(); ++r) {
        BusyFlows flows;
        for (size_t i = 0; i < runs[r].size(); ++i) {
            const Step& s = runs[r][i];
            const bool wasBusy = flows.busy();
            const bool result = s.begin ? flows.begin(s.flow) : flows.end(s.flow);
            EXPECT_EQ(flows.busy(), s.busyAfter) << "run " << r << " step " << i;
            EXPECT_EQ(result, s.begin ? !wasBusy : !s.busyAfter) << "run " << r << " step " << i;
        }
    }
}
