#include "app/design/kit/width_line.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

TEST(WidthLineTest, AWidthPastTheLineHoldsItsSideUntilItMovesWellBack)
{
    struct Step
    {
        int width;
        int slack;
        int held;
    };
    // Up to the line, through the width of a scroll bar back, then past it, and up again; without
    // a bar, one pixel back lets it go.
    const Step steps[] = {{700, 10, 700},
                          {779, 10, 779},
                          {780, 10, 780},
                          {775, 10, 780},
                          {770, 10, 780},
                          {769, 10, 769},
                          {900, 10, 900},
                          {760, 32, 780},
                          {779, 0, 779},
                          {780, 0, 780},
                          {770, 10, 780}};
    WidthLine line(780);
    for (const Step &step : steps)
        EXPECT_EQ(line.held(step.width, step.slack), step.held) << step.width << " " << step.slack;
}

} // namespace
} // namespace brevanta
