#include <gtest/gtest.h>

#include "ServerToolkit/RuntimeLIB/DA/CRequestIdMap.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"

namespace {

// Ids count from 1 and wrap past 0xFFFFFFFF to 1, never 0; an entry keeps
// its request until unregistered.
TEST(CRequestIdMap, IdsCountFromOneAndWrap)
{
    test::CountedObject object;
    IUnknown* request = &object;

    CRequestIdMap fresh;
    EXPECT_EQ(fresh.Register(request), 1u);
    EXPECT_EQ(object.Refs(), 2u);
    fresh.Unregister(1);
    EXPECT_EQ(object.Refs(), 1u);
    fresh.Unregister(1); // unknown: nothing happens
    EXPECT_EQ(fresh.Register(request), 2u);

    CRequestIdMap nearEnd(0xFFFFFFFE);
    EXPECT_EQ(nearEnd.Register(request), 0xFFFFFFFFu);
    EXPECT_EQ(nearEnd.Register(request), 1u);
    EXPECT_EQ(nearEnd.Register(request), 2u);
    nearEnd.Unregister(0xFFFFFFFF);
    nearEnd.Unregister(1);
    nearEnd.Unregister(2);
    fresh.Unregister(2);
    EXPECT_EQ(object.Refs(), 1u);
}

} // namespace
