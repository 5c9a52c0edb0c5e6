#include "app/design/kit/width_line.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

TEST(WidthLineTest, AWidthPastTheLineHoldsItsSideUntilItMovesWellBack)
{
    struct Step
    {
        int width;
        int held;
    };
    // Up to the line, through the width of a scroll bar back, then well back, and up again.
    const Step steps[] = {{700, 700},
                          {779, 779},
                          {780, 780},
                          {770, 780},
                          {780 - WidthLine::slack, 780},
                          {779 - WidthLine::slack, 779 - WidthLine::slack},
                          {770, 770},
                          {900, 900},
                          {760, 780}};
    WidthLine line(780);
    for (const Step &step : steps)
        EXPECT_EQ(line.held(step.width), step.held) << step.width;
}

} // namespace
} // namespace brevanta
