// The module's start-up builds the PrintTicket library wrapper and installs it with the reader of
// the database library's version.
#include <gtest/gtest.h>

#include "capabilities/PTWrapper.h"
#include "config/PTLibraryVersion.h"
#include "host/KlvclntApp.h"

TEST(HostPrintTicketTest, TheStartUpInstallsTheWrapperAndTheDatabaseVersionReader) {
    ASSERT_NE(TheAppImp(), nullptr);  // the module's objects exist
    CPTWrapper* wrapper = GetPTWrapper();
    ASSERT_NE(wrapper, nullptr);
    EXPECT_FALSE(wrapper->IsLoaded());  // nothing is loaded before the first use
    EXPECT_NE(kv::config::CreatePTLibraryVersion(), nullptr);
}
