// What the kit build's in-process tests share beyond the export tests' records: the frame
// callbacks of the libavutil host, registered for each test.
#pragma once

#include "main/target/windll/export_test_support.h"
#include "main/target/windll/image/avframe_test_host.h"
#include "main/target/windll/image/image_api.h"

namespace kwlib::test {

class KitTest : public ExportTest {
protected:
    void SetUp() override {
        Host().Reset();
        kwlib_registerAVFrameMgr(&HostAllocate, &HostRelease, &HostLog);
        ExportTest::SetUp();
    }
    void TearDown() override { kwlib_registerAVFrameMgr(nullptr, nullptr, nullptr); }
};

}  // namespace kwlib::test
